// One parsed XML element: its name, its attributes and its raw inner text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orlimbex {

class TXMLDataItem {
 public:
  TXMLDataItem() = default;
  virtual ~TXMLDataItem() = default;

  virtual void Clear();

  // Clears the item, then parses the trimmed text as one element. An empty (or blank) text
  // succeeds and leaves the item empty.
  bool SetXML(const std::string& text);

  // The value of the first attribute called exactly `name`, or `defaultValue`.
  std::string GetAttribute(const std::string& name, const std::string& defaultValue) const;
  // The value read as a decimal integer ("$" prefix: hexadecimal); `defaultValue` when the
  // attribute is missing or its value is not exactly such a number.
  int32_t GetAttributeInt(const std::string& name, int32_t defaultValue) const;
  // "True"/"False" in any letter case, or a number (0 is false, anything else true);
  // `defaultValue` for anything else.
  bool GetAttributeBool(const std::string& name, bool defaultValue) const;

  // Element name as written.
  std::string Name;
  // One line per attribute, always name="value" with double quotes, in start-tag order.
  std::vector<std::string> Attributes;
  // Trimmed inner text; child elements stay in it unparsed.
  std::string Text;
};

}  // namespace orlimbex
