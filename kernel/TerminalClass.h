// One of the three terminal blocks through which the kernel's operator watches a device.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kernel/SharedBlock.h"

namespace orlimbex {

// The 268-byte status record at offset 12 of a terminal block.
struct TTerminalStatus {
  std::string StatusText;  // the device's address, code page 1251
  uint8_t LinkState = 0;
  int32_t CycleTime = 0;    // milliseconds
  int32_t RequestTime = 0;  // milliseconds
};

class TTerminalClass {
 public:
  explicit TTerminalClass(TSharedBlock block = {}) : block_(block) {}

  int32_t Sequence() const;
  int32_t ShownDevice() const;  // -1 when not attached
  // Replaces the terminal text under the block's lock and advances the sequence (0 .. 65535).
  // A text of 56536 characters or more, or a lock not obtained in time, writes nothing.
  bool WriteText(std::string_view text, uint32_t lockGiveUpMs = 3000) const;
  // Writes the status record only when the block shows that device.
  bool WriteStatus(int32_t deviceIndex, const TTerminalStatus& status) const;

 private:
  TSharedBlock block_;
};

}  // namespace orlimbex
