#include "tools/devsim/FaultPlan.h"

namespace orlimbex {

TFaultPlan TFaultPlan::TakeForRequest() {
  if (Remaining == 0) return TFaultPlan{};
  if (Remaining > 0) --Remaining;
  TFaultPlan current = *this;
  current.Remaining = -1;
  return current;
}

std::vector<TTimedPiece> TFaultPlan::Schedule(std::string frame) const {
  if (Silent) return {};
  if (SplitMs < 0 || frame.size() < 2) return {{DelayMs, std::move(frame)}};
  const std::size_t half = frame.size() / 2;
  return {{DelayMs, frame.substr(0, half)}, {DelayMs + SplitMs, frame.substr(half)}};
}

}  // namespace orlimbex
