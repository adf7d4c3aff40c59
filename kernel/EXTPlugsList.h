// The process-wide list of loaded extension libraries. Nothing in the driver adds to it, but
// it must unload whatever it holds when the process ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/QVSortedCollection.h"

namespace orlimbex {

// The extension libraries' settings file.
inline constexpr char kEXTPlugsSettingsFile[] = "quorvantis.ini";

// A class identifier laid out as a GUID: Data1 to Data3 little-endian, then 8 single bytes.
struct TClassId {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
};
static_assert(sizeof(TClassId) == 16);

// Registry text form, upper-case hex: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
std::string ClassIdText(const TClassId& id);

struct TEXTPlugRecord {
  static constexpr std::size_t kMaxNameLength = 255;  // a short text's capacity

  TEXTPlugRecord() = default;
  // The name is cut to what a short text holds.
  TEXTPlugRecord(void* handle, const TClassId& classId, std::string_view name)
      : Handle(handle), ClassId(classId), Name(name.substr(0, kMaxNameLength)) {}

  void* Handle = nullptr;  // the system's library handle (TDynamicLibrary); null when none
  TClassId ClassId;
  std::string Name;
};

// Owns its TEXTPlugRecord items.
class TEXTPlugsList : public TSortedArray {
 public:
  using TSortedArray::TSortedArray;
  ~TEXTPlugsList() override { FreeAll(); }

  TEXTPlugRecord* Item(int32_t index) const { return static_cast<TEXTPlugRecord*>(At(index)); }

  // Unloads the entry's library when it has one, then deletes the entry.
  void FreeItem(void* Item) override;
  // By class identifier text when ByClassId, otherwise by trimmed name; both byte-wise.
  int32_t Compare(void* Key1, void* Key2) const override;

  bool ByClassId = false;

 protected:
  virtual void UnloadLibrary(void* handle);
};

}  // namespace orlimbex
