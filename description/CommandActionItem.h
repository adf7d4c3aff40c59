// One Modbus write of a command: a step that the command runs in order.
#pragma once

#include <cstdint>
#include <string>

namespace orlimbex {

class TCommandActionItem {
 public:
  TCommandActionItem() = default;
  virtual ~TCommandActionItem() = default;

  // Reads the attributes of an action element of any name. Valid when it parses and names an
  // address of 0 or more.
  bool LoadFromText(const std::string& elementText);

  std::string Name;      // stored only
  int32_t Address = -1;  // low 16 bits used
  uint16_t Function = 0;
  uint16_t Size = 0;  // stored only
  std::string Expression;
  uint16_t Sleep = 0;  // milliseconds after the write
};

}  // namespace orlimbex
