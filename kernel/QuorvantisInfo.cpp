/*
 * Reads fields of the kernel's information block at their fixed layout offsets; an unattached
 * block gives empty text and zeros.
 */
#include "kernel/QuorvantisInfo.h"

#include "kernel/SharedLayout.h"

namespace orlimbex {

std::string TQuorvantisInfo::InfoText() const {
  // Uses the default 256-byte short-text field.
  return block_.ReadShortText(layout::info::kText);
}

uint8_t TQuorvantisInfo::StateCode() const {
  return block_.ReadByte(layout::info::kState);
}

int32_t TQuorvantisInfo::TransactionId() const {
  return block_.ReadInt32(layout::info::kTransactionId);
}

uint32_t TQuorvantisInfo::KernelWindow() const {
  return block_.ReadUInt32(layout::info::kKernelWindow);
}

}  // namespace orlimbex
