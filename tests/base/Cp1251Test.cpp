#include "base/Cp1251.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace orlimbex {
namespace {

struct TUpperHalfCase {
  unsigned char Byte;
  const char* Utf8;  // written as the character itself where it is visible
};

// Every byte of the upper half with its character, except 0x98, which has none.
constexpr TUpperHalfCase kUpperHalf[] = {
    {0x80, "Ђ"}, {0x81, "Ѓ"},      {0x82, "‚"},      {0x83, "ѓ"}, {0x84, "„"}, {0x85, "…"},
    {0x86, "†"}, {0x87, "‡"},      {0x88, "€"},      {0x89, "‰"}, {0x8A, "Љ"}, {0x8B, "‹"},
    {0x8C, "Њ"}, {0x8D, "Ќ"},      {0x8E, "Ћ"},      {0x8F, "Џ"}, {0x90, "ђ"}, {0x91, "‘"},
    {0x92, "’"}, {0x93, "“"},      {0x94, "”"},      {0x95, "•"}, {0x96, "–"}, {0x97, "—"},
    {0x99, "™"}, {0x9A, "љ"},      {0x9B, "›"},      {0x9C, "њ"}, {0x9D, "ќ"}, {0x9E, "ћ"},
    {0x9F, "џ"}, {0xA0, "\u00A0"}, {0xA1, "Ў"},      {0xA2, "ў"}, {0xA3, "Ј"}, {0xA4, "¤"},
    {0xA5, "Ґ"}, {0xA6, "¦"},      {0xA7, "§"},      {0xA8, "Ё"}, {0xA9, "©"}, {0xAA, "Є"},
    {0xAB, "«"}, {0xAC, "¬"},      {0xAD, "\u00AD"}, {0xAE, "®"}, {0xAF, "Ї"}, {0xB0, "°"},
    {0xB1, "±"}, {0xB2, "І"},      {0xB3, "і"},      {0xB4, "ґ"}, {0xB5, "µ"}, {0xB6, "¶"},
    {0xB7, "·"}, {0xB8, "ё"},      {0xB9, "№"},      {0xBA, "є"}, {0xBB, "»"}, {0xBC, "ј"},
    {0xBD, "Ѕ"}, {0xBE, "ѕ"},      {0xBF, "ї"},      {0xC0, "А"}, {0xC1, "Б"}, {0xC2, "В"},
    {0xC3, "Г"}, {0xC4, "Д"},      {0xC5, "Е"},      {0xC6, "Ж"}, {0xC7, "З"}, {0xC8, "И"},
    {0xC9, "Й"}, {0xCA, "К"},      {0xCB, "Л"},      {0xCC, "М"}, {0xCD, "Н"}, {0xCE, "О"},
    {0xCF, "П"}, {0xD0, "Р"},      {0xD1, "С"},      {0xD2, "Т"}, {0xD3, "У"}, {0xD4, "Ф"},
    {0xD5, "Х"}, {0xD6, "Ц"},      {0xD7, "Ч"},      {0xD8, "Ш"}, {0xD9, "Щ"}, {0xDA, "Ъ"},
    {0xDB, "Ы"}, {0xDC, "Ь"},      {0xDD, "Э"},      {0xDE, "Ю"}, {0xDF, "Я"}, {0xE0, "а"},
    {0xE1, "б"}, {0xE2, "в"},      {0xE3, "г"},      {0xE4, "д"}, {0xE5, "е"}, {0xE6, "ж"},
    {0xE7, "з"}, {0xE8, "и"},      {0xE9, "й"},      {0xEA, "к"}, {0xEB, "л"}, {0xEC, "м"},
    {0xED, "н"}, {0xEE, "о"},      {0xEF, "п"},      {0xF0, "р"}, {0xF1, "с"}, {0xF2, "т"},
    {0xF3, "у"}, {0xF4, "ф"},      {0xF5, "х"},      {0xF6, "ц"}, {0xF7, "ч"}, {0xF8, "ш"},
    {0xF9, "щ"}, {0xFA, "ъ"},      {0xFB, "ы"},      {0xFC, "ь"}, {0xFD, "э"}, {0xFE, "ю"},
    {0xFF, "я"},
};

struct TMalformedCase {
  const char* what;
  std::string Utf8;
  std::string Cp1251;
};

// Each bad or unmappable sequence becomes one "?" and the text goes on right after it; a form
// that the end of the text cuts short is one, whatever its length.
const TMalformedCase kMalformed[] = {
    {"overlong slash", "\xC0\xAF", "?"},
    {"overlong A under a C1 lead", "\xC1\x81", "?"},
    {"overlong three-byte slash", "\xE0\x80\xAF", "?"},
    {"overlong three-byte А is not 0xC0", "\xE0\x90\x90", "?"},
    {"surrogate half", "\xED\xA0\x80", "?"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", "?"},
    {"F5 lead", "\xF5\x80\x80\x80", "?"},
    {"five-byte form: four bytes, then a stray continuation", "\xF8\x88\x80\x80\x80", "??"},
    {"six-byte form: four bytes, then two stray continuations", "\xFC\x80\x80\x80\x80\x80", "???"},
    {"six-byte form cut short by the end is one", "\xFC\x80\x80\x80\x80", "?"},
    {"six-byte form cut short by another", "\xFC\x80\x80\x80\x80\xFC\x80\x80\x80\x80", "???"},
    {"valid but outside 1251: an emoji", "\xF0\x9F\x98\x80", "?"},
    {"byte order mark", "\xEF\xBB\xBF", "?"},
    {"language tags are dropped, not marked", "a\xF3\xA0\x80\x81\xF3\xA0\x81\xBFz", "az"},
    {"U+E0080, just past the tags, is marked", "\xF3\xA0\x82\x80", "?"},
    {"two-byte form cut at the end", "a\xD0", "a?"},
    {"three-byte form cut at the end", "a\xE2\x82", "a?"},
    {"two-byte form cut by ASCII", "\xD0z", "?z"},
    {"three-byte form cut by ASCII", "\xE2\x82z", "?z"},
    {"two-byte form cut by a letter", "\xD0\xD0\x90", "?\xC0"},
    {"three-byte form cut by a sign", "\xE2\x82\xE2\x84\xA2", "?\x99"},
    {"four-byte form cut by a letter", "\xF0\x9F\x98\xD0\x90", "?\xC0"},
    {"lone continuation bytes", "\x80\x80", "??"},
    {"NUL is a character like any other", std::string("a\0b", 3), std::string("a\0b", 3)},
};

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

TEST(Cp1251Test, EveryByteHasItsCharacterBothWays) {
  std::string bytes;
  std::string text;
  for (int byte = 0; byte < 0x80; ++byte) {
    const std::string ascii(1, static_cast<char>(byte));
    EXPECT_EQ(Utf8FromCp1251(ascii), ascii) << byte;
    EXPECT_EQ(Cp1251FromUtf8(ascii), ascii) << byte;
  }
  for (const TUpperHalfCase& row : kUpperHalf) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", row.Byte);
    SCOPED_TRACE(hex);
    const std::string byte(1, static_cast<char>(row.Byte));
    EXPECT_EQ(Utf8FromCp1251(byte), row.Utf8);
    EXPECT_EQ(Cp1251FromUtf8(row.Utf8), byte);
    bytes += byte;
    text += row.Utf8;
  }
  // All at once, so that no conversion carries anything from one character to the next.
  EXPECT_EQ(Utf8FromCp1251(bytes), text);
  EXPECT_EQ(Cp1251FromUtf8(text), bytes);
}

// UTF-8 of one scalar value.
std::string Utf8Of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | c >> 6);
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | c >> 12);
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | c >> 18);
    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Around the 64 letters А to я: the Cyrillic characters 1251 has and the ones it lacks.
TEST(Cp1251Test, CyrillicNextToTheLettersIsMappedOrMarked) {
  struct Case {
    const char* what;
    char32_t character;
    std::string cp1251;
  };
  const Case cases[] = {
      {"U+0400 Ѐ is not in 1251", 0x0400, "?"},
      {"U+040D Ѝ is not in 1251", 0x040D, "?"},
      {"U+040F Џ, just before А", 0x040F, "\x8F"},
      {"U+0410 А, the first letter", 0x0410, "\xC0"},
      {"U+044F я, the last letter", 0x044F, "\xFF"},
      {"U+0450 ѐ, just past я, is not in 1251", 0x0450, "?"},
      {"U+0451 ё", 0x0451, "\xB8"},
      {"U+045D ѝ is not in 1251", 0x045D, "?"},
      {"U+045F џ, the block's last in 1251", 0x045F, "\x9F"},
      {"U+0460 Ѡ is not in 1251", 0x0460, "?"},
      {"U+0098, the character of the unassigned byte's number", 0x0098, "?"},
      {"U+FFFF, a non-character", 0xFFFF, "?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp1251FromUtf8(Utf8Of(c.character)), c.cp1251) << c.what;
  }
}

// Every scalar value becomes one byte (language tags none): its own byte, which converts back
// to it, or "?"; never NUL, which would end the text in the kernel's memory.
TEST(Cp1251Test, EveryCharacterBecomesItsByteOrAQuestionMark) {
  constexpr char32_t kLastScalar = 0x10FFFF;
  int marked = 0;
  for (char32_t c = 1; c <= kLastScalar; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;    // surrogates are no characters
    if (c >= 0xE0000 && c <= 0xE007F) continue;  // language tags are dropped (above)
    const std::string utf8 = Utf8Of(c);
    const std::string cp1251 = Cp1251FromUtf8(utf8);
    ASSERT_EQ(cp1251.size(), 1u) << std::hex << static_cast<uint32_t>(c);
    ASSERT_NE(cp1251[0], '\0') << std::hex << static_cast<uint32_t>(c);
    if (cp1251 == "?" && c != '?') {
      ++marked;
      continue;
    }
    ASSERT_EQ(Utf8FromCp1251(cp1251), utf8) << std::hex << static_cast<uint32_t>(c);
  }
  constexpr int kScalars = 0x10FFFF - 0x800 - 0x80;  // from U+0001, less surrogates and tags
  constexpr int kMapped = 0x7F + 0x7F;  // the bytes 1 to 0x7F and 0x80 to 0xFF less 0x98
  EXPECT_EQ(marked, kScalars - kMapped);
}

TEST(Cp1251Test, MalformedUtf8GivesOneQuestionMarkPerBadSequence) {
  for (const TMalformedCase& row : kMalformed) {
    EXPECT_EQ(Cp1251FromUtf8(row.Utf8), row.Cp1251) << row.what;
    // The same after a Russian text: nothing of it is carried into the sequence.
    EXPECT_EQ(Cp1251FromUtf8("Пуск " + row.Utf8), "\xCF\xF3\xF1\xEA " + row.Cp1251) << row.what;
  }
}

}  // namespace
}  // namespace orlimbex
