/*
 * Checks the general number format for a digit count, and half-to-even rounding to doubles and to
 * bounded integers.
 */
#include "base/NumberFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orlimbex {
namespace {

struct FormatCase {
  double value;
  int digits;
  const char* text;
};

// Fixed notation holds while the integer part fits the digit count and the value is at least
// 0.00001; otherwise, or when rounding carries into a new digit, as 99999999.5 at 8 digits does,
// the text becomes mantissa E exponent.
TEST(NumberFormatTest, GeneralFormatSwitchesToScientificOutsideItsFixedRange) {
  const FormatCase cases[] = {
      {0.0, 15, "0"},
      {64.0, 15, "64"},
      {-2.5, 15, "-2.5"},
      {0.1, 15, "0.1"},
      {1.0 / 3.0, 15, "0.333333333333333"},
      {1.0 / 3.0, 8, "0.33333333"},
      {123456789012345.0, 15, "123456789012345"},
      {1e15, 15, "1E15"},
      {1.5e20, 15, "1.5E20"},
      {0.00001, 15, "0.00001"},
      {0.000001, 15, "1E-6"},
      {-1.25e-7, 15, "-1.25E-7"},
      {123456789.0, 8, "1.2345679E8"},
      {12345678.0, 8, "12345678"},
      {99999999.5, 8, "1E8"},
      {65535.0, 8, "65535"},
      {3.141592653589793, 15, "3.14159265358979"},
      {std::numeric_limits<double>::quiet_NaN(), 15, "NAN"},
      {-std::numeric_limits<double>::infinity(), 15, "-INF"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(FormatGeneral(c.value, c.digits), c.text) << c.value << " / " << c.digits;
  }
}

TEST(NumberFormatTest, RoundingTakesHalvesToTheEvenNeighbour) {
  EXPECT_EQ(RoundHalfEven(2.5), 2.0);
  EXPECT_EQ(RoundHalfEven(3.5), 4.0);
  EXPECT_EQ(RoundHalfEven(-2.5), -2.0);
  EXPECT_EQ(RoundHalfEven(2.5000001), 3.0);
  EXPECT_EQ(RoundToInt32(-1.5), -2);
  EXPECT_EQ(RoundToInt32(2147483647.4), 2147483647);
  // 2147483647 is odd, so the half rounds up to 2147483648, one past the int32 range, and yields
  // no value.
  EXPECT_FALSE(RoundToInt32(2147483647.5).has_value());
  EXPECT_FALSE(RoundToInt32(std::nan("")).has_value());
  EXPECT_EQ(RoundToInt64(4294967295.5), 4294967296LL);
  EXPECT_FALSE(RoundToInt64(1e19).has_value());
}

}  // namespace
}  // namespace orlimbex
