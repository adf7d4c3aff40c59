// Number to text and rounding, as the driver writes numbers into formulas, logs and files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orlimbex {

// The general format with the given number of significant digits: fixed notation while the
// decimal exponent lies between -5 and the digit count, scientific ("1.5E20", "1E-7") beyond;
// trailing zeros dropped; "." as decimal separator; "NAN", "INF", "-INF" for non-finite values.
std::string FormatGeneral(double value, int significantDigits);

inline std::string FormatGeneral15(double value) {
  return FormatGeneral(value, 15);
}
inline std::string FormatGeneral8(double value) {
  return FormatGeneral(value, 8);
}

// Rounds to the nearest whole number, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
double RoundHalfEven(double value);

// RoundHalfEven into a 32-bit or 64-bit integer; empty when the result does not fit
// (or the value is not finite).
std::optional<int32_t> RoundToInt32(double value);
std::optional<int64_t> RoundToInt64(double value);

}  // namespace orlimbex
