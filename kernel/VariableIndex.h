// The tag index: every kernel variable of this driver keyed by (domain, device, address, string
// address), parsed once from its address text, so that a decoded value finds its kernel record
// by bisection instead of a scan over the kernel's list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/OwningArray.h"
#include "base/QVSortedCollection.h"

namespace orlimbex {

class TDriverErrorClass;
class TImitatorVariableList;
class TIntercomInterface;
class TReceiveVariables;

struct TVariableIndexEntry {
  int32_t TagId = 0;
  std::string Domain;  // upper-case
  int32_t Device = -1;
  int32_t Address = -1;
  std::string StringAddress;   // letter case as in the address text
  int32_t RecordPosition = 0;  // position of the record in the kernel's variable list
  uint32_t BuildValue = 0;     // bits of the record's value when the index was built
  uint32_t StoredValue = 0;    // bits of the record's stored value, passed on unchanged
  bool Signed = false;         // lower or upper bound below 0
  bool Discrete = false;
  uint8_t TagKind = 0;

  // The text the index is ordered by (see TagKeyText). Kept with the entry so that a comparison
  // is one memcmp; UpdateKey must follow every change of the key fields.
  std::string KeyText;
  void UpdateKey();
};

// "PREFIX=<domain> DEVICE=<device> ADDRESS=<address> STRADDRESS=<STRING ADDRESS>": the domain as
// given, the numbers in decimal, the string address upper-case.
std::string TagKeyText(std::string_view domain, int32_t device, int32_t address,
                       std::string_view stringAddress);

class TVariableIndex : public TOwningArray<TVariableIndexEntry, TSortedArray> {
 public:
  // Either may be null: without a link nothing is built or written, without a reporter nothing
  // is reported.
  TVariableIndex(TIntercomInterface* intercom, TDriverErrorClass* errors);

  // Byte order of the two entries' key texts: device 10 sorts before device 9.
  int32_t Compare(void* Key1, void* Key2) const override;

  // Fills the index afresh from the kernel's variable list. Records whose address text does not
  // parse are left out; of records with equal keys the first one counts. False without a link.
  bool Build();

  // Position of the entry with this key; -1 when there is none. The domain matches in any
  // letter case, the string address always does.
  int32_t IndexOfKey(const std::string& domain, int32_t device, const std::string& stringAddress,
                     int32_t address) const;

  // Writes the value, divided by the record's divisor, with the current time into the kernel
  // variable the key names. A key that names no variable drops the value and answers true.
  // False without a link or entries, or when the record cannot be read (reported, -22) or written.
  bool SendValue(const std::string& domain, int32_t device, float value,
                 const std::string& stringAddress, int32_t address);

  // Sends every collected value, reporting each failed write (-21), and empties the list.
  // Without a link: reports -20, empties the list and answers false.
  bool HandOver(TReceiveVariables& values);

  // Appends a record with the stored value of every entry of that device, except those at the
  // excluded address.
  bool CollectDeviceTags(TReceiveVariables& values, const std::string& domain, int32_t device,
                         int32_t excludedAddress) const;

  // Appends (position, 0) for every entry of the device whose kind the imitator can drive (0 or 1).
  void BuildImitatorList(TImitatorVariableList& list, int32_t deviceAddress,
                         const std::string& routingPrefix) const;

  // Null when index is outside 0 .. Count-1.
  const TVariableIndexEntry* Entry(int32_t index) const { return Item(index); }

  // False: discrete tags are written as 0 or 1. Nothing sets it true at present.
  bool RawValues = false;

 private:
  // SendValue with the time to write; a hand-over stamps all its values with one time.
  bool SendValueAt(const std::string& domain, int32_t device, float value,
                   const std::string& stringAddress, int32_t address, double time);
  bool Linked() const;
  void Report(int32_t code, const std::string& text) const;

  TIntercomInterface* intercom_;
  TDriverErrorClass* errors_;
  // Position of every entry by its key text, made by Build: a value's lookup is then one hash
  // probe instead of a bisection that misses the cache at every step on a large index. Used
  // only while it matches the list (nothing but Build changes the index).
  std::unordered_map<std::string_view, int32_t> positions_;
};

// The hand-over as the polling threads call it: without an index it reports -20 through
// `errors` and empties the list.
bool HandOver(TVariableIndex* index, TReceiveVariables& values, TDriverErrorClass* errors);

}  // namespace orlimbex
