// The device description file (".edd"): per device kind its read requests, with the typed
// items that cut each reply, and its commands with their writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/OwningArray.h"
#include "base/QVSortedCollection.h"
#include "description/DeviceCommandList.h"
#include "description/DeviceRequestList.h"

namespace orlimbex {

class TDriverErrorClass;

struct TDeviceDescription {
  static constexpr std::size_t kMaxNameLength = 255;

  std::string Name;
  TDeviceRequestList Requests;
  TDeviceCommandList Commands;
};

// The descriptions ordered by name, byte-wise and case-sensitive; of two devices with one
// name the first stays. Filled once at start-up, read-only afterwards.
class TEDDV3File : public TOwningArray<TDeviceDescription, TSortedArray> {
 public:
  static constexpr const char* kRootElementName = "EDDV3_Quorvantis";
  // Larger files are refused as unreadable rather than read into memory.
  static constexpr std::uintmax_t kMaxFileSize = 64u * 1024u * 1024u;

  // Load errors go to `errors` with code -1; null means nobody is told.
  explicit TEDDV3File(TDriverErrorClass* errors = nullptr);

  // Called once right after creation.
  virtual void AfterCreate();

  // False without a report when the file is missing, not a regular file, too large or
  // unreadable; otherwise LoadFromStrings of its lines (ended by CR LF, LF or CR).
  bool LoadFromFile(const std::string& fileName);
  // Adds the devices of a whole file's lines. A failure is reported once (none for no lines)
  // and answers false; devices read before the fault stay.
  bool LoadFromStrings(const std::vector<std::string>& lines);

  // The description with exactly this name (letter case counts), or null.
  const TDeviceDescription* FindDevice(const std::string& name) const;
  // Null outside 0 .. Count-1.
  const TDeviceDescription* Description(int32_t index) const { return Item(index); }

  // Keys are the descriptions' names (std::string*).
  void* KeyOf(void* item) const override;
  int32_t Compare(void* key1, void* key2) const override;

  // The element being parsed, quoted by the load error messages.
  std::string LastXMLText;

 private:
  bool LoadRoot(std::string text);
  bool LoadDevice(const std::string& innerText, TDeviceDescription& description);

  TDriverErrorClass* Errors;
};

}  // namespace orlimbex
