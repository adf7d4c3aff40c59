#include "platform/PrivateProfile.h"

#include <fstream>
#include <sstream>

#include "base/BoundedFile.h"
#include "base/Text.h"

namespace orlimbex {

namespace {
// A settings file is a handful of lines; what lies beyond this is not read.
constexpr std::size_t kMaxFileSize = 4 * 1024 * 1024;
}  // namespace

TPrivateProfile::TPrivateProfile(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) return;
  exists_ = true;
  std::string content;
  // A read that breaks off keeps the lines before the break.
  ReadAtMost(file, kMaxFileSize, content);

  std::string section;
  bool inSection = false;
  std::istringstream lines(content);
  std::string rawLine;
  while (std::getline(lines, rawLine)) {
    const std::string line = TrimText(rawLine);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const std::size_t close = line.find(']');
      section =
          TrimText(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      inSection = true;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inSection || equals == std::string::npos) continue;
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
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

}  // namespace orlimbex
