// Time sources: a monotonic millisecond tick count and the local date-time in kernel days.
// Windows: GetTickCount/GetTickCount64, GetLocalTime, timeBeginPeriod/timeEndPeriod.
#pragma once

#include <cstdint>

namespace orlimbex {

// Milliseconds of the monotonic clock, wrapping like a 32-bit tick counter.
uint32_t GetTickCount();

// Milliseconds of the monotonic clock, never wrapping.
uint64_t GetTickCount64();

// While it lives, the calling thread's timed waits end on time. Linux may fire a normal
// thread's timers up to 50 µs late so that wake-ups can be grouped; a device exchange waits a
// millisecond or so per request, so that slack would add several percent to every request.
// Idle loops keep the default, where grouping saves wake-ups.
class TPreciseTimers {
 public:
  TPreciseTimers();
  ~TPreciseTimers();
  TPreciseTimers(const TPreciseTimers&) = delete;
  TPreciseTimers& operator=(const TPreciseTimers&) = delete;

 private:
  long previous_;  // what the destructor restores (Linux: the slack in nanoseconds; Windows:
                   // the timer period it asked for, in ms); negative when nothing was changed
};

// The current local date-time as days since 30 December 1899, milliseconds included.
double NowAsDays();

}  // namespace orlimbex
