// How one simulated device misbehaves, as the test chose it: late or split replies, silence,
// a bad LRC, a wrong address or an exception, for every request or only the next few.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orlimbex {

// A piece of reply text and how long after the request it goes out.
struct TTimedPiece {
  int64_t DelayMs = 0;
  std::string Bytes;
};

class TFaultPlan {
 public:
  int64_t DelayMs = 0;   // the whole reply waits this long
  int64_t SplitMs = -1;  // when >= 0, the reply goes in two halves with this pause
  bool Silent = false;   // the request is carried out but never answered
  bool BadLrc = false;
  bool WrongAddress = false;  // the reply carries the next address up
  uint8_t ExceptionCode = 0;  // when not 0, every request is refused with it, nothing changes
  int64_t Remaining = -1;     // requests still to misbehave; -1 for all of them

  // The faults for the request now arriving: this plan while it still has requests left
  // (counting one down), otherwise a plan without faults.
  TFaultPlan TakeForRequest();

  // The reply frame cut into the pieces this plan sends, with their delays.
  std::vector<TTimedPiece> Schedule(std::string frame) const;
};

}  // namespace orlimbex
