/*
 * Checks the day-count date encoding: whole days since 30 December 1899, the time of day as the
 * fraction, and the dotted text form.
 */
#include "base/DateTime.h"

#include <gtest/gtest.h>

namespace orlimbex {
namespace {

TEST(DateTimeTest, DaysCountFromThirtiethOfDecember1899) {
  EXPECT_EQ(EncodeDays(1899, 12, 30), 0.0);
  // Day 0 is 30 December, so 1 January 1900 is 2; an impossible date gives an empty optional.
  EXPECT_EQ(EncodeDays(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDays(2024, 3, 15), 45366.0);
  EXPECT_EQ(EncodeDays(2024, 2, 29), 45351.0);
  EXPECT_FALSE(EncodeDays(2023, 2, 29).has_value());
  EXPECT_FALSE(EncodeDays(2024, 13, 1).has_value());
  EXPECT_FALSE(EncodeDays(0, 1, 1).has_value());
}

TEST(DateTimeTest, TimeOfDayIsTheFraction) {
  TCivilDateTime noon{2024, 3, 15, 12, 30, 15, 500};
  const double days = EncodeDateTime(noon);
  EXPECT_NEAR(days, 45366.0 + (12 * 3600 + 30 * 60 + 15.5) / 86400.0, 1e-9);
  const TCivilDateTime back = DecodeDateTime(days);
  EXPECT_EQ(back.Year, 2024);
  EXPECT_EQ(back.Day, 15);
  EXPECT_EQ(back.Hour, 12);
  EXPECT_EQ(back.Minute, 30);
  EXPECT_EQ(back.Second, 15);
  EXPECT_EQ(back.Millisecond, 500);
  EXPECT_EQ(FormatDateTime(45366.0), "15.03.2024");
  EXPECT_EQ(FormatDateTime(days), "15.03.2024 12:30:15");
  // Day -1 is 29 December, and the fraction's magnitude .25 is 6:00; a whole number prints no
  // time.
  EXPECT_EQ(FormatDateTime(-1.25), "29.12.1899 6:00:00");
}

}  // namespace
}  // namespace orlimbex
