// Date-times as the kernel counts them: days since 30 December 1899 (local clock), the
// fraction being the time of day.
#pragma once

#include <optional>
#include <string>

namespace orlimbex {

struct TCivilDateTime {
  int Year = 1899;
  int Month = 12;
  int Day = 30;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

// Empty when the date does not exist (month 13, 30 February, year 0 or above 9999).
std::optional<double> EncodeDays(int year, int month, int day);
double EncodeDateTime(const TCivilDateTime& value);
// Negative values count whole days back from the epoch; the time of day is the fraction's size.
TCivilDateTime DecodeDateTime(double days);

// "dd.mm.yyyy", followed by " h:mm:ss" when the value is not exactly midnight.
std::string FormatDateTime(double days);

}  // namespace orlimbex
