/*
 * Holds one element parsed by ParseElement and looks up its attribute lines by name. The typed
 * readers pass a text default into GetAttribute and then parse what comes back. So a missing
 * attribute and one that cannot be parsed both end in the caller's default.
 */
#include "description/XMLDataItem.h"

#include <string_view>

#include "base/Text.h"
#include "description/XMLReader.h"

namespace orlimbex {

namespace {

// Stands in for a missing attribute; it is no number, so the caller's default wins.
constexpr const char* kMissingIntValue = "UNISED";

}  // namespace

void TXMLDataItem::Clear() {
  Name.clear();
  Text.clear();
  Attributes.clear();
}

bool TXMLDataItem::SetXML(const std::string& text) {
  Clear();
  const std::string element = TrimText(text);
  if (element.empty()) return true;
  return ParseElement(element, Name, Text, Attributes);
}

std::string TXMLDataItem::GetAttribute(const std::string& name,
                                       const std::string& defaultValue) const {
  const std::string prefix = name + "=";
  for (const std::string& line : Attributes) {
    // The match is case-sensitive and the prefix includes "=", so "idx" never matches "id". A line
    // whose value is not wrapped in quotes is skipped, and the search goes on.
    if (!line.starts_with(prefix)) continue;
    const std::string_view quoted = std::string_view(line).substr(prefix.size());
    if (quoted.size() > 1 && quoted.front() == '"' && quoted.back() == '"') {
      return std::string(quoted.substr(1, quoted.size() - 2));
    }
  }
  return defaultValue;
}

int32_t TXMLDataItem::GetAttributeInt(const std::string& name, int32_t defaultValue) const {
  int32_t value = 0;
  if (ParseInteger(GetAttribute(name, kMissingIntValue), value)) return value;
  return defaultValue;
}

bool TXMLDataItem::GetAttributeBool(const std::string& name, bool defaultValue) const {
  // For a missing attribute the default's own text is passed in, and it parses back to the
  // default.
  bool value = false;
  return ParseBoolean(GetAttribute(name, defaultValue ? "True" : "False"), value) ? value
                                                                                  : defaultValue;
}

}  // namespace orlimbex
