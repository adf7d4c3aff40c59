/*
 * Reads the monotonic clock as millisecond ticks, narrows this thread's timer slack for the life
 * of a TPreciseTimers object, and gives the local wall time as a day count through EncodeDateTime.
 */
#include "platform/Clock.h"

#include <sys/prctl.h>

#include <ctime>

#include "base/DateTime.h"

namespace orlimbex {

uint64_t GetTickCount64() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Example: 5 s and 250000000 ns give 5250 ms.
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

uint32_t GetTickCount() {
  // The low 32 bits of the 64-bit count, so it wraps to zero about every 49.7 days.
  return static_cast<uint32_t>(GetTickCount64());
}

TPreciseTimers::TPreciseTimers() : previous_(prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL)) {
  // One microsecond; a failure only leaves the default slack.
  if (previous_ >= 0) prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
}

TPreciseTimers::~TPreciseTimers() {
  // Only a positive slack read at construction is put back.
  if (previous_ > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_), 0UL, 0UL, 0UL);
}

double NowAsDays() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  TCivilDateTime value;
  value.Year = local.tm_year + 1900;
  value.Month = local.tm_mon + 1;
  value.Day = local.tm_mday;
  value.Hour = local.tm_hour;
  value.Minute = local.tm_min;
  value.Second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second stays in its minute
  value.Millisecond = static_cast<int>(now.tv_nsec / 1000000);
  return EncodeDateTime(value);
}

}  // namespace orlimbex
