#include "base/Cp1251.h"

#include <gtest/gtest.h>

namespace orlimbex {
namespace {

TEST(Cp1251Test, RussianTextRoundTripsThroughSingleBytes) {
  const std::string cp1251 = Cp1251FromUtf8("Панель 1 не отвечает ёЁ№");
  EXPECT_EQ(cp1251,
            "\xCF\xE0\xED\xE5\xEB\xFC 1 \xED\xE5 \xEE\xF2\xE2\xE5\xF7\xE0\xE5\xF2 \xB8\xA8\xB9");
  EXPECT_EQ(Utf8FromCp1251(cp1251), "Панель 1 не отвечает ёЁ№");
}

TEST(Cp1251Test, UnrepresentableCharactersBecomeQuestionMarks) {
  EXPECT_EQ(Cp1251FromUtf8("a\xE2\x82\xACz"), "a\x88z");  // the euro sign exists in 1251
  EXPECT_EQ(Cp1251FromUtf8("a\xE4\xB8\xADz"), "a?z");     // a CJK character does not
  EXPECT_EQ(Cp1251FromUtf8("a\xFF\xFEz"), "a??z");        // broken UTF-8
  EXPECT_EQ(Utf8FromCp1251("a\x98z"), "a?z");             // the one unassigned byte
  EXPECT_EQ(Cp1251FromUtf8(std::string(5000, 'x')).size(), 5000u);
}

}  // namespace
}  // namespace orlimbex
