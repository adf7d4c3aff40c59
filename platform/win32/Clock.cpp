#include "platform/Clock.h"

#include "base/DateTime.h"
#include "platform/win32/WindowsApi.h"
#include "platform/win32/WrapCountingTicks.h"

#include <mmsystem.h>  // after windows.h, which it needs; the timer period, from winmm

namespace orlimbex {

namespace {
// The finest period the multimedia timers offer, in milliseconds.
constexpr UINT kFinestPeriodMs = 1;

using TGetTickCount64 = ULONGLONG(WINAPI*)();

// GetTickCount64 arrived with Vista; looked up at run time, so that this call does not keep the
// program from starting on an older Windows.
TGetTickCount64 LookUpGetTickCount64() {
  const HMODULE kernel = GetModuleHandleA("kernel32.dll");
  const FARPROC found = kernel == nullptr ? nullptr : GetProcAddress(kernel, "GetTickCount64");
  return reinterpret_cast<TGetTickCount64>(reinterpret_cast<void*>(found));
}

// Counts from the first reading, not from the system's start: callers only take differences.
uint64_t WrapCountingTickCount() {
  static TWrapCountingTicks ticks(::GetTickCount());
  return ticks.Extend(::GetTickCount());
}
}  // namespace

uint32_t GetTickCount() {
  return ::GetTickCount();
}

uint64_t GetTickCount64() {
  static const TGetTickCount64 systemCount = LookUpGetTickCount64();
  return systemCount != nullptr ? systemCount() : WrapCountingTickCount();
}

// Windows ends timed waits on the system's clock tick, 15.6 ms unless some process asks for
// less; a device exchange waits a few milliseconds, so ask for the finest while one runs.
TPreciseTimers::TPreciseTimers()
    : previous_(timeBeginPeriod(kFinestPeriodMs) == TIMERR_NOERROR ? kFinestPeriodMs : -1) {}

TPreciseTimers::~TPreciseTimers() {
  // Every granted request must be matched by an end with the same period.
  if (previous_ > 0) timeEndPeriod(static_cast<UINT>(previous_));
}

double NowAsDays() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  TCivilDateTime value;
  value.Year = local.wYear;
  value.Month = local.wMonth;
  value.Day = local.wDay;
  value.Hour = local.wHour;
  value.Minute = local.wMinute;
  value.Second = local.wSecond;
  value.Millisecond = local.wMilliseconds;
  return EncodeDateTime(value);
}

}  // namespace orlimbex
