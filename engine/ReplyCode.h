// The codes that checking a device's reply gives: 0 or more accepted, negative rejected. The
// polling cycle reads on after a rejected reply and reports the last code; the protocols fill in
// the checks.
#pragma once

#include <cstdint>

namespace orlimbex {

// Results of checking a reply.
enum : int32_t {
  kReplyAccepted = 0,
  kReplyInternalFailure = -1,
  kReplyLrcMismatch = -9,
  kReplyWrongAddress = -10,
  kReplyException = -11,
  kReplyNotAFrame = -12,
  // A frame that does not answer the request sent: another function, a byte count or data
  // length that does not fit the quantity asked, or a write's echoed fields differing.
  kReplyMismatch = -13,
  // The request itself came back: the line returns what it is sent (2-wire RS-485), or the echo
  // such a line returns differs from what was sent.
  kReplyLineEcho = -14,
};

}  // namespace orlimbex
