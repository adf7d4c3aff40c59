#include "kernel/CommandsList.h"

#include <algorithm>

#include "base/Text.h"

namespace orlimbex {

namespace c = layout::commands;

int32_t TCommandsList::Count() const {
  // The block holds 17 records; a larger announcement is cut to them, a negative one is none.
  return std::clamp(block_.ReadInt32(c::kRecordCount), 0, c::kRoom);
}

std::string TCommandsList::TargetDomain() const {
  return UpperCaseAscii(block_.ReadShortText(c::kDomain));
}

int32_t TCommandsList::TargetDevice() const {
  return block_.Attached() ? block_.ReadInt32(c::kDevice) : -1;
}

// The state byte hands the block over between the kernel and a polling thread, so it is loaded
// with acquire and stored with release: the records the kernel wrote before posting 1 are the
// ones a thread copies after seeing 1, and the copy is complete before the kernel sees 2 or 3.
uint8_t TCommandsList::State() const {
  return block_.LoadByte(c::kState);
}

void TCommandsList::SetState(uint8_t state) const {
  block_.StoreByte(c::kState, state);
}

bool TCommandsList::ChangeState(uint8_t expected, uint8_t desired) const {
  return block_.CompareExchangeByte(c::kState, expected, desired);
}

bool TCommandsList::CopyAll(TCommandBlockBuffer& buffer) const {
  if (block_.CopyOut(0, buffer.data(), buffer.size())) return true;
  buffer.fill(0);
  return false;
}

}  // namespace orlimbex
