/*
 * Parses the simulator's CSV tag list into TTagDefinition records. The text is split into lines,
 * the first non-blank line must be the exact header, and each later non-blank line is split at
 * commas, checked field by field and converted to code page 1251. The first error ends the parse
 * with a message naming the file line, and the output stays empty because parsed records are moved
 * into it only on success. Names must be unique regardless of ASCII letter case. ReadTagList loads
 * the file whole and puts the path in front of any parse error.
 */
#include "tools/kernelside/TagList.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "base/Cp1251.h"
#include "base/Text.h"
#include "platform/FilePath.h"

namespace orlimbex {

namespace {

constexpr const char* kColumns[] = {"name",    "address",  "lower", "upper",
                                    "divisor", "discrete", "kind"};
constexpr std::size_t kColumnCount = std::size(kColumns);

// There is no quoting: every comma splits, so "a, b," gives "a", "b" and an empty third field, and
// a comma inside a name adds a field. When no comma is left, substr takes the rest of the line.
std::vector<std::string> SplitFields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    fields.push_back(TrimText(line.substr(start, comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return fields;
}

std::string LineError(int line, const std::string& message) {
  return "line " + std::to_string(line) + ": " + message;
}

// Empty numeric cells read as 0: people leave bounds and divisors blank when they mean none.
bool ReadFloatField(const std::string& field, float& value) {
  if (field.empty()) {
    value = 0;
    return true;
  }
  double number = 0;
  // Text that is not a number, infinities, NaN and magnitudes beyond float range are refused: 3e38
  // is accepted, 1e39 is not.
  if (!ParseDouble(field, number) || !std::isfinite(number) || std::fabs(number) > FLT_MAX)
    return false;
  value = static_cast<float>(number);
  return true;
}

bool ReadIntField(const std::string& field, int32_t low, int32_t high, int32_t& value) {
  // An empty cell gives 0 without the range check; any other text must parse and fall within
  // low..high.
  if (field.empty()) {
    value = 0;
    return true;
  }
  return ParseInteger(field, value) && value >= low && value <= high;
}

// Only bytes below 32 count, tab included; bytes of multi-byte UTF-8 characters are 128 or more
// and pass.
bool HasControlCharacter(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 32) return true;
  return false;
}

bool ParseTagLine(const std::vector<std::string>& fields, int line, TTagDefinition& tag,
                  std::string& error) {
  // Six fields are accepted as a line without the kind column, whose kind is then 0; any other
  // count is refused.
  if (fields.size() != kColumnCount && fields.size() != kColumnCount - 1) {
    error = LineError(line,
                      "expected 7 fields (name,address,lower,upper,divisor,discrete,kind)"
                      ", found " +
                          std::to_string(fields.size()));
    return false;
  }
  if (fields[0].empty() || HasControlCharacter(fields[0])) {
    error = LineError(line, "the tag name is empty or holds control characters");
    return false;
  }
  tag.Name = Cp1251FromUtf8(fields[0]);
  // The limit applies to the converted text, where a Cyrillic letter that took two UTF-8 bytes
  // takes one byte.
  if (tag.Name.size() > kMaxTagNameLength) {
    error = LineError(line, "the tag name '" + fields[0] + "' is longer than " +
                                std::to_string(kMaxTagNameLength) + " characters");
    return false;
  }
  if (HasControlCharacter(fields[1])) {
    error = LineError(line, "the address text holds control characters");
    return false;
  }
  tag.AddressText = Cp1251FromUtf8(fields[1]);
  if (tag.AddressText.size() > kMaxAddressTextLength) {
    error = LineError(line, "the address text is longer than " +
                                std::to_string(kMaxAddressTextLength) + " characters");
    return false;
  }
  // The fields are references into the line and the tag, so ReadFloatField writes straight into
  // the tag's bound or divisor.
  struct FloatField {
    const char* column;
    const std::string& text;
    float& value;
  };
  for (const FloatField& f : {FloatField{"lower", fields[2], tag.LowerBound},
                              FloatField{"upper", fields[3], tag.UpperBound},
                              FloatField{"divisor", fields[4], tag.Divisor}}) {
    if (!ReadFloatField(f.text, f.value)) {
      error = LineError(line, std::string(f.column) + " '" + f.text + "' is not a number");
      return false;
    }
  }
  if (!ReadIntField(fields[5], INT32_MIN, INT32_MAX, tag.Discrete)) {
    error = LineError(line, "discrete '" + fields[5] + "' is not a whole number");
    return false;
  }
  int32_t kind = 0;
  if (fields.size() == kColumnCount && !ReadIntField(fields[6], 0, 255, kind)) {
    error = LineError(line, "kind '" + fields[6] + "' is not a number from 0 to 255");
    return false;
  }
  tag.Kind = static_cast<uint8_t>(kind);
  tag.TagId = line;
  return true;
}

}  // namespace

bool ParseTagList(std::string_view text, std::vector<TTagDefinition>& tags, std::string& error) {
  // Cleared first, so the output is empty on every failure path below.
  tags.clear();
  // Spreadsheet programs like to start UTF-8 files with a byte order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

  std::vector<TTagDefinition> parsed;
  std::unordered_map<std::string, int> linesByName;
  bool headerSeen = false;
  int line = 0;
  std::size_t start = 0;
  // Lines end at '\n'; a last line with no newline is still read, since `end` then becomes the
  // text size.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view rawLine = text.substr(start, end - start);
    start = end + 1;
    ++line;
    if (TrimText(rawLine).empty()) continue;
    const std::vector<std::string> fields = SplitFields(rawLine);
    if (!headerSeen) {
      // The header must hold all seven names exactly, in order, so a header without "kind" is
      // refused even though data lines may leave it out.
      bool headerMatches = fields.size() == kColumnCount;
      for (std::size_t i = 0; headerMatches && i < kColumnCount; ++i)
        headerMatches = fields[i] == kColumns[i];
      if (!headerMatches) {
        error =
            LineError(line, "the header must be name,address,lower,upper,divisor,discrete,kind");
        return false;
      }
      headerSeen = true;
      continue;
    }
    TTagDefinition tag;
    if (!ParseTagLine(fields, line, tag, error)) return false;
    // The kernel's tag database finds names without regard to letter case.
    const auto [earlier, isNew] = linesByName.emplace(UpperCaseAscii(tag.Name), line);
    if (!isNew) {
      error = LineError(
          line, "the tag name '" + fields[0] + "' repeats line " + std::to_string(earlier->second));
      return false;
    }
    parsed.push_back(std::move(tag));
  }
  // An empty text, or one with only blank lines, never reaches the header and fails here.
  if (!headerSeen) {
    error =
        "the file is empty; the header name,address,lower,upper,divisor,discrete,kind is missing";
    return false;
  }
  tags = std::move(parsed);
  return true;
}

bool ReadTagList(const std::string& path, std::vector<TTagDefinition>& tags, std::string& error) {
  tags.clear();
  // Binary mode hands the bytes to the parser unchanged.
  std::ifstream file(FilePath(path), std::ios::binary);
  if (!file) {
    error = "cannot open " + Utf8FromPathText(path) + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) {
    error = "cannot read " + Utf8FromPathText(path);
    return false;
  }
  if (!ParseTagList(content.str(), tags, error)) {
    // The parse error already names the line; the path goes in front of it.
    error = Utf8FromPathText(path) + ": " + error;
    return false;
  }
  return true;
}

}  // namespace orlimbex
