#include "tools/devsim/FaultPlan.h"

namespace orlimbex {

TFaultPlan TFaultPlan::TakeForRequest() {
  if (Remaining == 0) return TFaultPlan{};
  if (Remaining > 0) --Remaining;
  TFaultPlan current = *this;
  current.Remaining = -1;
  return current;
}

std::string TFaultPlan::Misfit(std::string pdu) const {
  if (pdu.empty()) return pdu;
  constexpr std::size_t kReadHeader = 2;  // function and byte count
  const auto function = static_cast<uint8_t>(pdu[0]);
  // An exception to a read has the high bit set, so it never counts as a read reply here.
  const bool read = function >= 1 && function <= 4 && pdu.size() >= kReadHeader;
  if (read && DataBytes && *DataBytes < pdu.size() - kReadHeader) {
    pdu.resize(kReadHeader + *DataBytes);
    pdu[1] = static_cast<char>(*DataBytes);
  }
  if (read && ByteCount) pdu[1] = static_cast<char>(*ByteCount);
  if (WrongFunction) pdu[0] = static_cast<char>(*WrongFunction);
  return pdu;
}

std::vector<TTimedPiece> TFaultPlan::Schedule(std::string frame) const {
  if (Silent) return {};
  if (SplitMs < 0 || frame.size() < 2) return {{DelayMs, std::move(frame)}};
  const std::size_t half = frame.size() / 2;
  return {{DelayMs, frame.substr(0, half)}, {DelayMs + SplitMs, frame.substr(half)}};
}

}  // namespace orlimbex
