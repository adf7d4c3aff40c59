// Time sources: a monotonic millisecond tick count and the local date-time in kernel days.
#pragma once

#include <cstdint>

namespace orlimbex {

// Milliseconds of the monotonic clock, wrapping like a 32-bit tick counter.
uint32_t GetTickCount();

// Milliseconds of the monotonic clock, never wrapping.
uint64_t GetTickCount64();

// The current local date-time as days since 30 December 1899, milliseconds included.
double NowAsDays();

}  // namespace orlimbex
