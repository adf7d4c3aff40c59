// The process-wide objects the device engine reports to and reads from. The driver fills one
// context at start-up; a tool or a test may leave any of them out (then nothing is written to
// the kernel, nothing reported, no description found).
#pragma once

#include <cstdint>

#include "transport/ReplyEnd.h"

namespace orlimbex {

class TDriverErrorClass;
class TEDDV3File;
class TEngineState;
class TIntercomInterface;
class TLineSettingsTable;
class TTagApiLibrary;
class TVariableIndex;

struct TDriverContext {
  TIntercomInterface* Intercom = nullptr;
  TDriverErrorClass* DriverErrors = nullptr;
  TVariableIndex* VariableIndex = nullptr;
  const TEDDV3File* DeviceDescriptionFile = nullptr;
  TTagApiLibrary* TagLibrary = nullptr;  // block tags
  TEngineState* Engine = nullptr;        // the threads' shared state; a thread needs one

  // The debugging settings of the driver.
  bool ImitatorMode = false;
  bool StateChangeMode = false;
  int32_t GlobalRate = -1;
  bool IgnoresCommandAddress = false;

  // How every device's replies end (the settings file's "reply_end").
  TReplyEnd ReplyEnd = TReplyEnd::Silence;
  // What the integrator set per line ("port NAME" sections); none: defaults everywhere.
  const TLineSettingsTable* LineSettings = nullptr;
};

}  // namespace orlimbex
