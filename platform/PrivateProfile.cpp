/*
 * Reads the settings file once into a flat list of section, key and value entries in file order.
 * Every lookup then scans that list through Find, which compares names without regard to ASCII
 * letter case, so the earliest matching entry answers. ReadString strips quotes, ReadInteger
 * parses decimal text, and ReadBool builds on ReadInteger.
 */
#include "platform/PrivateProfile.h"

#include <algorithm>
#include <sstream>

#include "base/BoundedFile.h"
#include "base/Text.h"

namespace orlimbex {

namespace {
// A settings file is a handful of lines: one larger than this is no settings file, and reading
// only its front would apply whatever settings happened to lie there.
constexpr std::uintmax_t kMaxFileSize = 4 * 1024 * 1024;
}  // namespace

TPrivateProfile::TPrivateProfile(const std::string& fileName) {
  std::string content;
  // Only a regular file is opened: a FIFO in its place would block start-up for ever.
  if (ReadBoundedFile(fileName, kMaxFileSize, content) != TFileReadResult::Read) return;
  // Set only after a whole read succeeds; a readable empty file still exists, with no entries.
  exists_ = true;

  std::string section;
  // Until the first header, key lines belong to no section and are dropped.
  bool inSection = false;
  std::istringstream lines(content);
  std::string rawLine;
  while (std::getline(lines, rawLine)) {
    const std::string line = TrimText(rawLine);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const std::size_t close = line.find(']');
      // Without a closing bracket the rest of the line is the name: "[ main" gives "main".
      section =
          TrimText(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      inSection = true;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inSection || equals == std::string::npos) continue;
    // Duplicates are all kept; Find stops at the earliest one, which makes the first occurrence
    // win.
    entries_.push_back(
        {section, TrimText(line.substr(0, equals)), TrimText(line.substr(equals + 1))});
  }
}

const TPrivateProfile::Entry* TPrivateProfile::Find(const std::string& section,
                                                    const std::string& key) const {
  for (const Entry& entry : entries_) {
    if (SameTextAscii(entry.Section, section) && SameTextAscii(entry.Key, key)) return &entry;
  }
  return nullptr;
}

std::string TPrivateProfile::ReadString(const std::string& section, const std::string& key,
                                        const std::string& defaultValue) const {
  const Entry* entry = Find(section, key);
  if (entry == nullptr) return defaultValue;
  const std::string& value = entry->Value;
  // Both ends must hold the same quote: 'abc' gives abc, while a lone quote or a value opened with
  // " and closed with ' stays as written.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

int32_t TPrivateProfile::ReadInteger(const std::string& section, const std::string& key,
                                     int32_t defaultValue) const {
  const Entry* entry = Find(section, key);
  if (entry == nullptr) return defaultValue;
  const std::string& text = entry->Value;
  // Decimal only: "$" hexadecimal is not a settings-file form.
  if (text.find('$') != std::string::npos) return defaultValue;
  int32_t value = 0;
  return ParseInteger(text, value) ? value : defaultValue;
}

bool TPrivateProfile::ReadBool(const std::string& section, const std::string& key,
                               bool defaultValue) const {
  // The default goes in as 1 or 0, so an absent or unparsable value comes back as that default.
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

std::vector<std::string> TPrivateProfile::SectionNames() const {
  std::vector<std::string> names;
  for (const Entry& entry : entries_) {
    // The linear search keeps the first spelling; a later "MAIN" after "main" adds nothing.
    const bool known = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
      return SameTextAscii(name, entry.Section);
    });
    if (!known) names.push_back(entry.Section);
  }
  return names;
}

}  // namespace orlimbex
