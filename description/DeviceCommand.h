// A kernel command of a device kind: the tag address it answers and the writes it makes.
#pragma once

#include <cstdint>
#include <string>

#include "description/CommandActionList.h"

namespace orlimbex {

class TDeviceCommand {
 public:
  TDeviceCommand() = default;
  virtual ~TDeviceCommand() = default;

  TDeviceCommand(const TDeviceCommand&) = delete;
  TDeviceCommand& operator=(const TDeviceCommand&) = delete;

  // Parses a "command" element and its actions. Fails on another element name, a type that
  // names no data type, or an invalid action.
  bool LoadFromText(const std::string& elementText);

  std::string Name;  // stored only
  int32_t Id = 0;    // stored only
  uint8_t Type = 0;  // data type code; stored only
  int32_t QVAddress = -1;
  TCommandActionList Actions;
};

}  // namespace orlimbex
