/*
 * Text helpers for the driver's byte strings: trimming, ASCII case, case-blind compare and search,
 * strict number and boolean parsing, file extension change and the text of the current exception.
 * Case handling touches only a to z and A to Z, so code page 1251 letters pass unchanged. The
 * parsers accept the whole text or nothing, without trimming. ParseBoolean falls back on
 * ParseInteger and then ParseDouble, and ParseDouble asks DecimalMagnitude whether an out-of-range
 * reading overflowed or underflowed.
 */
#include "base/Text.h"

#include <charconv>
#include <exception>
#include <limits>

namespace orlimbex {

namespace {

bool IsTrimmed(char c) {
  // Space and every control byte; bytes from 128 up, such as Cyrillic letters, are kept because
  // the test is unsigned.
  return static_cast<unsigned char>(c) <= 32;
}

char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Rough decimal exponent of a well-formed number text: positive for magnitudes of 1 and above.
long DecimalMagnitude(std::string_view number) {
  // Exponent plus the digit count before the point, or minus the zeros after it: "123.4" gives 3,
  // "1e400" gives 401, "0.001e-400" gives -402.
  long exponent = 0;
  const std::size_t e = number.find_first_of("eE");
  if (e != std::string_view::npos) {
    long parsed = 0;
    std::string_view digits = number.substr(e + 1);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    // An exponent too long for long saturates by its sign, which is all the caller uses.
    exponent = result.ec == std::errc() ? parsed : (digits.front() == '-' ? -100000 : 100000);
    number = number.substr(0, e);
  }
  const std::size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  const std::size_t firstNonZero = whole.find_first_of("123456789");
  if (firstNonZero != std::string_view::npos) return exponent + long(whole.size() - firstNonZero);
  if (point == std::string_view::npos) return exponent;
  const std::string_view fraction = number.substr(point + 1);
  const std::size_t leading = fraction.find_first_of("123456789");
  return exponent - long(leading == std::string_view::npos ? 0 : leading);
}

}  // namespace

std::string TrimLeftText(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() && IsTrimmed(text[first]))
    ++first;
  return std::string(text.substr(first));
}

std::string TrimRightText(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && IsTrimmed(text[end - 1]))
    --end;
  return std::string(text.substr(0, end));
}

std::string TrimText(std::string_view text) {
  std::size_t first = 0;
  std::size_t end = text.size();
  while (first < end && IsTrimmed(text[first]))
    ++first;
  // Stopping at first keeps an all-blank text from crossing over, so it trims to empty.
  while (end > first && IsTrimmed(text[end - 1]))
    --end;
  return std::string(text.substr(first, end - first));
}

std::string UpperCaseAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    c = UpperAscii(c);
  return result;
}

std::string LowerCaseAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    c = LowerAscii(c);
  return result;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

std::size_t FindTextAscii(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.size() > text.size()) return std::string_view::npos;
  // An empty needle matches at from when from is at most the text's size; a from past the end
  // finds nothing.
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (SameTextAscii(text.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

bool ParseInteger(std::string_view text, int32_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size()) return false;
  // "$" starts hexadecimal, and a sign may come before it.
  if (text[i] == '$') {
    ++i;
    if (i >= text.size()) return false;
    uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
      const int digit = HexDigitValue(text[i]);
      if (digit < 0) return false;
      magnitude = magnitude * 16 + static_cast<uint64_t>(digit);
      // Checked after each digit, so leading zeros pass: "$000000001" is 1.
      if (magnitude > 0xFFFFFFFFull) return false;
    }
    // Hexadecimal is a bit pattern: "$FFFFFFFF" is -1.
    uint32_t bits = static_cast<uint32_t>(magnitude);
    // Negating in 32 unsigned bits wraps: "-$1" is -1 and "-$FFFFFFFF" is 1.
    if (negative) bits = 0u - bits;
    value = static_cast<int32_t>(bits);
    return true;
  }
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    // 2147483648 is let through so that "-2147483648" fits; without a minus it fails the check
    // below.
    if (magnitude > 2147483648LL) return false;
  }
  const int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue > std::numeric_limits<int32_t>::max()) return false;
  value = static_cast<int32_t>(signedValue);
  return true;
}

bool ParseDouble(std::string_view text, double& value) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    ++i, ++digits;
  // Digits may stand on either side of the point: "5." and ".5" pass, "." does not, and words such
  // as inf or nan never reach from_chars.
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  if (i != text.size()) return false;
  // from_chars does not take a leading "+".
  std::string_view body = text;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  double parsed = 0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), parsed);
  // from_chars reports both overflow and underflow this way, and the magnitude tells them apart:
  // "1e-400" reads as 0, "1e400" fails.
  if (error == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is unreadable.
    if (DecimalMagnitude(body) > 0) return false;
    parsed = 0.0;
  } else if (error != std::errc() || end != body.data() + body.size()) {
    return false;
  }
  value = parsed;
  return true;
}

bool ParseBoolean(std::string_view text, bool& value) {
  const std::string word = UpperCaseAscii(text);
  if (word == "TRUE" || word == "FALSE") {
    value = word == "TRUE";
    return true;
  }
  int32_t integer = 0;
  double number = 0;
  // Any number counts, nonzero being true: "$0" and "0.0" are false, "-$1" is true.
  if (ParseInteger(word, integer)) {
    value = integer != 0;
  } else if (ParseDouble(word, number)) {
    value = number != 0;
  } else {
    return false;
  }
  return true;
}

std::string ChangeFileExt(std::string_view fileName, std::string_view extension) {
  // Only '/' separates folders, so a dot in a folder name is not an extension: "a.b/c" with ".txt"
  // gives "a.b/c.txt". The new extension brings its own dot.
  const std::size_t slash = fileName.find_last_of('/');
  const std::size_t dot = fileName.find_last_of('.');
  const bool hasExtension =
      dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
  std::string result(hasExtension ? fileName.substr(0, dot) : fileName);
  result += extension;
  return result;
}

const char* CurrentExceptionText() noexcept {
  const std::exception_ptr fault = std::current_exception();
  try {
    // Rethrowing is the way to reach what(); outside a handler fault is null and the fallback text
    // is returned.
    if (fault) std::rethrow_exception(fault);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown fault";  // not a standard exception: it has nothing more to say
  }
  return "unknown fault";
}

}  // namespace orlimbex
