#include "base/NumberFormat.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orlimbex {

std::string FormatGeneral(double value, int significantDigits) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  if (significantDigits < 1) significantDigits = 1;
  if (significantDigits > 17) significantDigits = 17;

  // "-d.dddde+XXX": the rounded significant digits and the exponent of the first one.
  char scientific[64];
  std::snprintf(scientific, sizeof scientific, "%.*e", significantDigits - 1, value);
  const bool negative = scientific[0] == '-';
  std::string digits;
  const char* p = scientific + (negative ? 1 : 0);
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits += *p;
  }
  const int exponent = std::atoi(p + 1);
  while (digits.size() > 1 && digits.back() == '0')
    digits.pop_back();

  std::string text = negative ? "-" : "";
  // Fixed notation for 0.00001 <= |value| < 10^digits.
  if (exponent >= significantDigits || exponent < -5) {
    text += digits[0];
    if (digits.size() > 1) {
      text += '.';
      text.append(digits, 1, std::string::npos);
    }
    text += 'E';
    text += std::to_string(exponent);
  } else if (exponent < 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-exponent - 1), '0');
    text += digits;
  } else {
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      text += digits;
      text.append(whole - digits.size(), '0');
    } else {
      text.append(digits, 0, whole);
      text += '.';
      text.append(digits, whole, std::string::npos);
    }
  }
  return text;
}

double RoundHalfEven(double value) {
  // nearbyint follows the current rounding mode; the driver never changes it from
  // round-to-nearest-even, but be explicit for callers that might.
  const int mode = std::fegetround();
  if (mode == FE_TONEAREST) return std::nearbyint(value);
  std::fesetround(FE_TONEAREST);
  const double rounded = std::nearbyint(value);
  std::fesetround(mode);
  return rounded;
}

std::optional<int32_t> RoundToInt32(double value) {
  const double rounded = RoundHalfEven(value);
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return std::nullopt;
  return static_cast<int32_t>(rounded);
}

std::optional<int64_t> RoundToInt64(double value) {
  const double rounded = RoundHalfEven(value);
  // 2^63 itself is out of range; every double below it converts exactly.
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) return std::nullopt;
  return static_cast<int64_t>(rounded);
}

}  // namespace orlimbex
