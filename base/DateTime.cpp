/*
 * Converts between calendar date-times and the kernel's day counts. DaysFromCivil and
 * CivilFromDays map dates to and from a day number with 1970-01-01 as zero, and kEpochFrom1970
 * moves that zero to 30 December 1899. EncodeDays checks the date before encoding, while
 * EncodeDateTime uses its fields as given. DecodeDateTime splits a count into whole days and
 * rounded milliseconds, and FormatDateTime prints that result.
 */
#include "base/DateTime.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace orlimbex {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March so that a leap day falls last: January and February belong to
  // the year before, so 2000-02-29 is computed as day 365 of the year starting in March 1999.
  y -= m <= 2;
  // Floor division into 400-year eras, so negative years land in the era below rather than
  // rounding toward zero.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(y + (month <= 2));
}

// Day -25569: subtracting it makes 30.12.1899 day 0 and 01.01.1970 day 25569.
const int64_t kEpochFrom1970 = DaysFromCivil(1899, 12, 30);

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

std::optional<double> EncodeDays(int year, int month, int day) {
  static const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
  // 1900 is no leap year (divisible by 100 but not by 400), so 29.02.1900 is refused.
  const int lastDay = kMonthDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  if (day > lastDay) return std::nullopt;
  return static_cast<double>(
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
      kEpochFrom1970);
}

double EncodeDateTime(const TCivilDateTime& value) {
  const double days =
      static_cast<double>(DaysFromCivil(value.Year, static_cast<unsigned>(value.Month),
                                        static_cast<unsigned>(value.Day)) -
                          kEpochFrom1970);
  const double fraction =
      ((value.Hour * 60.0 + value.Minute) * 60.0 + value.Second + value.Millisecond / 1000.0) /
      86400.0;
  // Before the epoch the fraction still counts forward within the day, away from zero.
  return days < 0 ? days - fraction : days + fraction;
}

TCivilDateTime DecodeDateTime(double days) {
  TCivilDateTime result;
  if (!std::isfinite(days) || std::fabs(days) > 3.0e6) return result;
  const double whole = std::trunc(days);
  // Milliseconds of the fraction's size; rounding can reach a whole day, e.g. 0.9999999999 gives
  // 86400000, which is carried below into the next day away from zero.
  int64_t milliseconds = std::llround(std::fabs(days - whole) * 86400000.0);
  int64_t dayNumber = static_cast<int64_t>(whole);
  if (milliseconds >= 86400000) {
    milliseconds -= 86400000;
    dayNumber += days < 0 ? -1 : 1;
  }
  // -1.5 decodes as day -1 at 12:00, that is 29.12.1899 at noon, the inverse of what
  // EncodeDateTime gives for that date-time.
  CivilFromDays(dayNumber + kEpochFrom1970, result.Year, result.Month, result.Day);
  result.Hour = static_cast<int>(milliseconds / 3600000);
  result.Minute = static_cast<int>(milliseconds / 60000 % 60);
  result.Second = static_cast<int>(milliseconds / 1000 % 60);
  result.Millisecond = static_cast<int>(milliseconds % 1000);
  return result;
}

std::string FormatDateTime(double days) {
  const TCivilDateTime value = DecodeDateTime(days);
  char text[64];
  int length =
      std::snprintf(text, sizeof text, "%02d.%02d.%04d", value.Day, value.Month, value.Year);
  // Milliseconds count toward not being midnight but are not printed, so midnight plus 400 ms
  // prints " 0:00:00" after the date.
  if (value.Hour != 0 || value.Minute != 0 || value.Second != 0 || value.Millisecond != 0) {
    std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), " %d:%02d:%02d",
                  value.Hour, value.Minute, value.Second);
  }
  return text;
}

}  // namespace orlimbex
