#include "base/Cp1251.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace orlimbex {

namespace {

constexpr char kReplacement = '?';
constexpr unsigned char kFirstUpperByte = 0x80;
// Bytes 0xC0 to 0xFF are А to я in alphabetical order.
constexpr unsigned char kFirstLetterByte = 0xC0;
constexpr char32_t kFirstLetter = 0x0410;
constexpr char32_t kLetterCount = 64;
// Marks the one byte the code page leaves unassigned, 0x98: a Unicode non-character, so that no
// character of a text ever matches it.
constexpr char32_t kUnassigned = 0xFFFF;

// Bytes 0x80 to 0xBF: the other Slavic letters, typographic punctuation and signs.
constexpr std::array<char32_t, kFirstLetterByte - kFirstUpperByte> kMixedRange = {
    0x0402,      0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x20AC,      0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 0x88
    0x0452,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    kUnassigned, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 0x98
    0x00A0,      0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // 0xA0
    0x0401,      0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // 0xA8
    0x00B0,      0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x0451,      0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // 0xB8
};

// The character of a byte; kUnassigned for 0x98.
char32_t CharacterOf(unsigned char byte) {
  if (byte < kFirstUpperByte) return byte;
  if (byte >= kFirstLetterByte) return kFirstLetter + (byte - kFirstLetterByte);
  return kMixedRange[byte - kFirstUpperByte];
}

// The byte of a character; false when the code page has none.
bool ByteOf(char32_t character, char& byte) {
  if (character < kFirstUpperByte) {
    byte = static_cast<char>(character);
    return true;
  }
  if (character >= kFirstLetter && character < kFirstLetter + kLetterCount) {
    byte = static_cast<char>(kFirstLetterByte + (character - kFirstLetter));
    return true;
  }
  for (std::size_t i = 0; i < kMixedRange.size(); ++i) {
    if (kMixedRange[i] == character && character != kUnassigned) {
      byte = static_cast<char>(kFirstUpperByte + i);
      return true;
    }
  }
  return false;
}

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// The length a UTF-8 lead byte announces, at most four: 1 for ASCII and for bytes that cannot
// lead.
std::size_t AnnouncedLength(unsigned char lead) {
  return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// The same with the obsolete five- and six-byte forms.
std::size_t ObsoleteFormLength(unsigned char lead) {
  return lead >= 0xFE ? 1 : lead >= 0xFC ? 6 : lead >= 0xF8 ? 5 : AnnouncedLength(lead);
}

// How many bytes one bad sequence at the front of `text` (not empty) takes: the lead and the
// continuation bytes after it, at most as many as the lead announces. A form that the end of the
// text cuts short takes the rest, however long the form would have been.
std::size_t BadSequenceLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t run = 1;
  while (run < text.size() && IsContinuation(static_cast<unsigned char>(text[run])))
    ++run;
  if (run == text.size() && run < ObsoleteFormLength(lead)) return run;
  return std::min(run, AnnouncedLength(lead));
}

// Language tags carry no text of their own: they are dropped rather than marked.
bool IsLanguageTag(char32_t character) {
  return character >= 0xE0000 && character <= 0xE007F;
}

// Decodes the sequence at the front of `text` (not empty). False unless it is complete and the
// shortest form of a Unicode scalar value: no overlong forms, surrogates or values past U+10FFFF.
bool DecodeUtf8(std::string_view text, char32_t& character, std::size_t& length) {
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  const auto lead = static_cast<unsigned char>(text[0]);
  length = AnnouncedLength(lead);
  if (length == 1) {
    character = lead;
    return lead < 0x80;
  }
  if (lead > 0xF4 || text.size() < length) return false;
  character = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if (!IsContinuation(next)) return false;
    character = character << 6 | (next & 0x3F);
  }
  const bool surrogate = character >= 0xD800 && character <= 0xDFFF;
  return character >= kSmallest[length] && character <= 0x10FFFF && !surrogate;
}

void AppendUtf8(char32_t character, std::string& out) {
  if (character < 0x80) {
    out += static_cast<char>(character);
  } else if (character < 0x800) {
    out += static_cast<char>(0xC0 | character >> 6);
    out += static_cast<char>(0x80 | (character & 0x3F));
  } else {
    // The code page holds nothing beyond the Basic Multilingual Plane.
    out += static_cast<char>(0xE0 | character >> 12);
    out += static_cast<char>(0x80 | (character >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (character & 0x3F));
  }
}

}  // namespace

std::string Cp1251FromUtf8(std::string_view utf8) {
  std::string output;
  output.reserve(utf8.size());
  while (!utf8.empty()) {
    char32_t character = 0;
    std::size_t length = 0;
    char byte = 0;
    if (!DecodeUtf8(utf8, character, length)) {
      output += kReplacement;
      length = BadSequenceLength(utf8);
    } else if (ByteOf(character, byte)) {
      output += byte;
    } else if (!IsLanguageTag(character)) {
      output += kReplacement;
    }
    utf8.remove_prefix(length);
  }
  return output;
}

std::string Utf8FromCp1251(std::string_view cp1251) {
  std::string output;
  output.reserve(cp1251.size() * 2);
  for (char byte : cp1251) {
    const char32_t character = CharacterOf(static_cast<unsigned char>(byte));
    if (character == kUnassigned) {
      output += kReplacement;
    } else {
      AppendUtf8(character, output);
    }
  }
  return output;
}

}  // namespace orlimbex
