// How one simulated device misbehaves, as the test chose it: late or split replies, silence,
// a bad LRC, a wrong address, an exception or a reply that does not fit its request (another
// function code, a byte count that lies, too few data), for every request or only the next few.
#pragma once

#include <cstdint>
#include <optional>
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
  std::optional<uint8_t> WrongFunction;  // every reply's function byte, exceptions included
  std::optional<uint8_t> ByteCount;      // what a read reply's count says, whatever it carries
  std::optional<uint8_t> DataBytes;      // a read reply carries at most this many data bytes
  int64_t Remaining = -1;                // requests still to misbehave; -1 for all of them

  // The faults for the request now arriving: this plan while it still has requests left
  // (counting one down), otherwise a plan without faults.
  TFaultPlan TakeForRequest();

  // The reply PDU with this plan's misfits applied: a read reply (functions 1-4) cut to
  // DataBytes, its count saying what is left unless ByteCount says otherwise, then the
  // function byte of any reply replaced. Writes and exceptions keep their bodies.
  std::string Misfit(std::string pdu) const;

  // The reply frame cut into the pieces this plan sends, with their delays.
  std::vector<TTimedPiece> Schedule(std::string frame) const;
};

}  // namespace orlimbex
