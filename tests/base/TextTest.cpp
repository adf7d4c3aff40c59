/*
 * Checks the text helpers: trimming, ASCII-only case handling and search, strict parsing of
 * integers, doubles and booleans, and file extension replacement.
 */
#include "base/Text.h"

#include <gtest/gtest.h>

namespace orlimbex {
namespace {

TEST(TextTest, TrimRemovesEveryControlCharacterAndBlankAtBothEnds) {
  // The length 12 keeps the trailing NUL, which is trimmed like any control byte.
  EXPECT_EQ(TrimText(std::string("\t\r\n \x01 a b \x1f\x00", 12)), "a b");
  EXPECT_EQ(TrimText("   "), "");
  // Bytes from 0x80 up are kept, since only control characters and blanks count as trimmable.
  EXPECT_EQ(TrimText("\xC0\xE0"), "\xC0\xE0");  // high bytes are letters in 1251, not blanks
  EXPECT_EQ(TrimLeftText("  a "), "a ");
  EXPECT_EQ(TrimRightText("  a "), "  a");
}

TEST(TextTest, AsciiCaseHelpersLeaveOtherBytesAlone) {
  EXPECT_EQ(UpperCaseAscii("abZ\xE0"), "ABZ\xE0");
  EXPECT_TRUE(SameTextAscii("Session", "SESSION"));
  EXPECT_FALSE(SameTextAscii("\xE0", "\xC0"));
  // The match ignores ASCII case and returns the offset, 2 here.
  EXPECT_EQ(FindTextAscii("x %value% y", "%VALUE%"), 2u);
  EXPECT_EQ(FindTextAscii("abc", "abcd"), std::string::npos);
}

struct IntegerCase {
  const char* text;
  bool readable;
  int32_t value;
};

// Text must be the whole number with no blanks; $ introduces hex read as a 32-bit pattern, so
// $FFFFFFFF is -1 and nine hex digits overflow.
TEST(TextTest, ParseIntegerReadsSignedDecimalAndDollarHex) {
  const IntegerCase cases[] = {
      {"0", true, 0},
      {"-17", true, -17},
      {"+5", true, 5},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"99999999999999999999", false, 0},
      {"$1F", true, 31},
      {"$1f", true, 31},
      {"-$10", true, -16},
      {"$FFFFFFFF", true, -1},
      {"$100000000", false, 0},
      {"$", false, 0},
      {"0x1F", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"12ab", false, 0},
      {"1.0", false, 0},
  };
  for (const IntegerCase& c : cases) {
    // Any value other than the expected one shows that a failed parse wrote to the output.
    int32_t value = 12345;
    EXPECT_EQ(ParseInteger(c.text, value), c.readable) << c.text;
    EXPECT_EQ(value, c.readable ? c.value : 12345) << c.text;
  }
}

// Only plain decimal forms are accepted; overflow fails, but underflow reads as zero.
TEST(TextTest, ParseDoubleAcceptsOnlyPlainDecimalNumbers) {
  double value = 0;
  EXPECT_TRUE(ParseDouble("-1.5e3", value));
  EXPECT_EQ(value, -1500.0);
  EXPECT_TRUE(ParseDouble(".5", value));
  EXPECT_EQ(value, 0.5);
  EXPECT_TRUE(ParseDouble("1e-400", value));  // underflow reads as zero
  EXPECT_EQ(value, 0.0);
  for (const char* bad : {"1e999", "", ".", "1e", "inf", "nan", "0x10", "1,5", " 1", "1.2.3"}) {
    EXPECT_FALSE(ParseDouble(bad, value)) << bad;
  }
}

TEST(TextTest, ParseBooleanReadsWordsAndNumbers) {
  struct {
    const char* text;
    bool readable;
    bool value;
  } cases[] = {{"TRUE", true, true}, {"false", true, false}, {"True", true, true},
               {"0", true, false},   {"2", true, true},      {"-1", true, true},
               {"0.0", true, false}, {"2.5", true, true},    {"yes", false, false},
               {"", false, false},   {" TRUE", false, false}};
  for (const auto& c : cases) {
    // Starts opposite to the expected value, so a missed write shows.
    bool value = !c.value;
    EXPECT_EQ(ParseBoolean(c.text, value), c.readable) << c.text;
    if (c.readable) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(TextTest, ChangeFileExtReplacesOnlyTheLastComponentsExtension) {
  EXPECT_EQ(ChangeFileExt("/opt/run/Orlimbex.cfg", ".ini"), "/opt/run/Orlimbex.ini");
  EXPECT_EQ(ChangeFileExt("/opt/run.d/Orlimbex", ".ini"), "/opt/run.d/Orlimbex.ini");
  // Only the part after the last dot changes.
  EXPECT_EQ(ChangeFileExt("a.b.c", ".edd"), "a.b.edd");
}

}  // namespace
}  // namespace orlimbex
