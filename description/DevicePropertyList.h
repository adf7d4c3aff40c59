// A device's settings: an ordered list of named text values, each with an edit kind, plus
// the defaults, typed readers, stored "session" form and editor support that every protocol
// shares. A protocol adds its own properties by overriding the virtual operations.
//
// Construction leaves the list empty. SetDefaults reaches a subclass's GetDefault only through
// a virtual call, which a constructor cannot make, so whoever creates a list calls SetDefaults
// (or LoadSettings, which starts with it) right after construction.
//
// Every operation that takes a property name trims it first and then compares it case-sensitively;
// only GetCaption and GetHint ignore letter case. All texts are code page 1251.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/OwningArray.h"

namespace orlimbex {

// How a property's value is edited.
inline constexpr uint8_t kPropertyKindText = 0;
inline constexpr uint8_t kPropertyKindInteger = 1;
// Stored as "TRUE" or "FALSE".
inline constexpr uint8_t kPropertyKindBoolean = 2;
// One choice from an edit list (see GetEditInfo).
inline constexpr uint8_t kPropertyKindList = 4;
// The name of a kernel tag.
inline constexpr uint8_t kPropertyKindTag = 5;

struct TDeviceProperty {
  std::string Name;
  // As stored in the device list file.
  std::string Value;
  uint8_t Kind = kPropertyKindText;
};

class TDevicePropertyList : public TOwningArray<TDeviceProperty> {
 public:
  TDevicePropertyList() = default;

  // Replaces every record by a copy of the source's, in its order.
  virtual void Assign(const TDevicePropertyList& source);
  // Replaces every record by the common properties in their fixed order, each with
  // GetDefault of its name.
  virtual void SetDefaults();
  // The default text of a common property; empty for any other name.
  virtual std::string GetDefault(const std::string& name) const;
  // Whether the property exists, its kind and the bounds an editor should keep to. For choice
  // properties the bounds apply to the index into `list`, which is filled when given (and
  // cleared in any case). For a missing property: false, kind 1, bounds 0 and INT32_MAX.
  virtual bool GetEditInfo(const std::string& name, std::vector<std::string>* list, uint8_t& kind,
                           int32_t& minimum, int32_t& maximum) const;
  virtual std::string GetValue(const std::string& name, const std::string& defaultValue) const;
  // Decimal, or hexadecimal after "$". The stored value is trimmed first: a blank typed around
  // a number in a hand-edited file should not silently switch the device to the default.
  virtual int32_t GetInt(const std::string& name, int32_t defaultValue) const;
  // "TRUE"/"FALSE" in any letter case, or a number (0 is false, anything else true); trimmed
  // like GetInt. The default for a missing property or any other text.
  virtual bool GetBool(const std::string& name, bool defaultValue) const;
  // The value to store for the edit-list entry at `index`; empty without a list or for an
  // index outside it.
  virtual std::string ValueFromList(const std::string& name, const std::vector<std::string>* list,
                                    int32_t index) const;
  // The text an editor shows for a stored value.
  virtual std::string ValueToDisplay(const std::string& name, const std::string& value) const;
  // Unknown names give "???" and false.
  virtual bool GetCaption(const std::string& name, std::string& caption) const;
  // Unknown names give an empty hint and false.
  virtual bool GetHint(const std::string& name, std::string& hint) const;
  // Extension point kept for protocol lists; nothing calls it and it always answers false.
  virtual bool PropertyHook(const std::string& name, const std::string& value);

  // The first record called exactly `name`; null when there is none.
  TDeviceProperty* FindProperty(const std::string& name);
  const TDeviceProperty* FindProperty(const std::string& name) const;
  // Sets an existing record or appends a new one at the end; false only for an empty name.
  bool SetValue(const std::string& name, const std::string& value, uint8_t kind);
  // Removes and frees the record; whether it existed.
  bool DeleteProperty(const std::string& name);

  // One line: `indent` blanks, then <session name="value" ... />. Values are written as they
  // are; a double quote inside one cannot be read back whole.
  std::string SaveSettings(int indent) const;
  // SetDefaults, then every "session" element (any letter case) among the elements of the
  // text overrides the properties it names; other elements and unknown attributes are ignored
  // and no property is added or removed.
  void LoadSettings(const std::string& deviceEntryText);
};

}  // namespace orlimbex
