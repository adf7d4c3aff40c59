// The abstract driver: who a driver is (identity texts, information record) and the
// process-wide debugging settings. A concrete driver overrides the identity and adds its
// own start-up work.
#pragma once

#include <cstdint>
#include <string>

#include "shell/DriverInfo.h"

namespace orlimbex {

class TDriver {
 public:
  TDriver() = default;
  virtual ~TDriver() = default;
  TDriver(const TDriver&) = delete;
  TDriver& operator=(const TDriver&) = delete;

  // The device list, its file and the factories for devices, device lists and thread lists
  // join this interface together with the device engine.

  virtual void ReservedHook1() {}
  virtual void ReservedHook2() {}
  virtual void ReservedHook3() {}
  virtual void GetDriverInfo(TDriverInfo& Info);

  // Identity texts, code page 1251.
  virtual std::string GetProjectName();
  virtual std::string GetShortName();
  virtual std::string GetPropertiesCaption();
  virtual std::string GetAboutText();
  virtual std::string GetDisplayName();

  virtual bool SupportsRemoteAccess() { return false; }
  virtual bool IgnoresCommandAddress() { return false; }

  // Reads section "debugger" of the settings file next to FileName (its extension changed to
  // ".ini"). Never fails: a missing file or key keeps the default.
  virtual bool Initialize(const std::string& FileName);
  virtual bool Finalize() { return true; }
  virtual bool ReservedQuery() { return false; }
  virtual bool ReservedCommand(int32_t /*Code*/, const std::string& /*Text*/) { return false; }

  // Process-wide debugging settings, filled by Initialize.
  bool ImitatorMode = false;     // imitate devices instead of exchanging frames
  int32_t GlobalRate = -1;       // imitator: poll interval for every device when 0 or more
  bool StateChangeMode = false;  // imitator variant

 protected:
  // Zero-fills the record and writes the fields that every driver fills the same way.
  static void FillDriverInfo(TDriverInfo& Info, const uint8_t (&ClassId)[16],
                             const std::string& Description);
};

}  // namespace orlimbex
