// Small text helpers shared by every subsystem. Text inside the driver is
// single-byte (code page 1251); letter-case helpers touch ASCII letters only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orlimbex {

// Removes characters with code 32 or below (blank, tab, CR, LF, other controls) from both ends.
std::string TrimText(std::string_view text);
std::string TrimLeftText(std::string_view text);
std::string TrimRightText(std::string_view text);

std::string UpperCaseAscii(std::string_view text);
std::string LowerCaseAscii(std::string_view text);
bool SameTextAscii(std::string_view a, std::string_view b);
// Position of the first occurrence of needle in text, ignoring ASCII letter case; npos if none.
std::size_t FindTextAscii(std::string_view text, std::string_view needle, std::size_t from = 0);

// Reads a whole text as a 32-bit integer: an optional sign, then decimal digits, or "$" and
// hexadecimal digits (at most 32 bits; "$FFFFFFFF" is -1). Anything else, blanks included,
// a value out of range or an empty text, is unreadable and gives false.
bool ParseInteger(std::string_view text, int32_t& value);

// Reads a whole text as a floating-point number: optional sign, digits with an optional "."
// fraction, an optional exponent. No blanks, no "inf"/"nan", no hexadecimal. Out-of-range
// magnitudes are unreadable.
bool ParseDouble(std::string_view text, double& value);

// Reads a flag as the driver's files write it: "TRUE" or "FALSE" in any letter case, or a
// number (0 is false, anything else true). False when the text is none of these.
bool ParseBoolean(std::string_view text, bool& value);

// The file name with its extension (the part from the last "." of the last path component)
// replaced by the given one, which includes its dot; appended when there is none.
std::string ChangeFileExt(std::string_view fileName, std::string_view extension);

// What the exception being handled says, "unknown fault" for one that is no std::exception.
// Only inside a catch: the text lives as long as the exception it belongs to.
const char* CurrentExceptionText() noexcept;

}  // namespace orlimbex
