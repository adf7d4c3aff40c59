/*
 * Indexes the kernel's variable records by a canonical key text and routes received values back
 * into those records. Build parses each record's tag address and sorts the entries, keeping only
 * the first of equal keys. It inserts them into the sorted list base and fills `positions_`, a
 * key-to-position map. Lookups use that map when it matches the list, or else the base's binary
 * Search ordered by Compare. SendValueAt scales a value by the record's divisor and inverts
 * discrete tags. HandOver pushes a whole batch and always empties it. Build must succeed, which
 * needs a live link, before any value can reach a tag.
 */
#include "kernel/VariableIndex.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <memory>
#include <vector>

#include "base/Cp1251.h"
#include "base/Text.h"
#include "kernel/DriverErrorClass.h"
#include "kernel/ImitatorVariableList.h"
#include "kernel/IntercomInterface.h"
#include "kernel/ReceiveVariables.h"
#include "kernel/TagAddress.h"
#include "platform/Clock.h"

namespace orlimbex {

namespace {

namespace v = layout::variables;

using error_code::kNoIndexOrLink;
using error_code::kRecordUnreadable;
using error_code::kValueWriteFailed;

// Report texts, converted to code page 1251 once.
const std::string& NoIndexOrLinkText() {
  // A function-local static: each text is converted on its first use only.
  static const std::string text =
      Cp1251FromUtf8("Ошибка при инициализации данных сервера доступа к устройству.");
  return text;
}
const std::string& WriteFailedPrefix() {
  static const std::string text = Cp1251FromUtf8("Ошибка при записи нового значения тега: ");
  return text;
}
const std::string& RecordUnreadableText() {
  static const std::string text =
      Cp1251FromUtf8("Ошибка при получении информации об обрабатываемом теге.");
  return text;
}

void AppendNumber(std::string& text, int32_t number) {
  char digits[16];
  // The widest int32, -2147483648, needs 11 characters, so 16 always suffice and to_chars cannot
  // fail here.
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  text.append(digits, result.ptr);
}

}  // namespace

// The domain goes in as given and the string address upper-cased. Domain "PLC", device 3, address
// 7 and "ab" give "PREFIX=PLC DEVICE=3 ADDRESS=7 STRADDRESS=AB".
std::string TagKeyText(std::string_view domain, int32_t device, int32_t address,
                       std::string_view stringAddress) {
  std::string text;
  text.reserve(48 + domain.size() + stringAddress.size());
  text += "PREFIX=";
  text += domain;
  text += " DEVICE=";
  AppendNumber(text, device);
  text += " ADDRESS=";
  AppendNumber(text, address);
  text += " STRADDRESS=";
  text += UpperCaseAscii(stringAddress);
  return text;
}

void TVariableIndexEntry::UpdateKey() {
  KeyText = TagKeyText(Domain, Device, Address, StringAddress);
}

TVariableIndex::TVariableIndex(TIntercomInterface* intercom, TDriverErrorClass* errors)
    : intercom_(intercom), errors_(errors) {}

int32_t TVariableIndex::Compare(void* Key1, void* Key2) const {
  const auto* first = static_cast<const TVariableIndexEntry*>(Key1);
  const auto* second = static_cast<const TVariableIndexEntry*>(Key2);
  // Null entries order before any entry; the result is always -1, 0 or 1.
  if (first == nullptr || second == nullptr) return (first != nullptr) - (second != nullptr);
  // std::string compares as unsigned bytes, which is the order the kernel's keys are sorted in.
  const int order = first->KeyText.compare(second->KeyText);
  return (order > 0) - (order < 0);
}

bool TVariableIndex::Linked() const {
  return intercom_ != nullptr && intercom_->Connected();
}

void TVariableIndex::Report(int32_t code, const std::string& text) const {
  if (errors_ != nullptr) errors_->ReportText(code, text);
}

// Without a link nothing is touched and the old index stands. Otherwise the index is emptied and
// rebuilt, skipping records that cannot be read or whose address does not parse.
bool TVariableIndex::Build() {
  if (!Linked()) return false;
  positions_.clear();
  FreeAll();

  const TDMLVariablesList& variables = intercom_->Variables;
  const int32_t count = variables.Count();
  std::vector<std::unique_ptr<TVariableIndexEntry>> entries;
  entries.reserve(static_cast<std::size_t>(count));
  TVariableRecordBuffer buffer;
  for (int32_t position = 0; position < count; ++position) {
    if (!variables.GetRecord(position, buffer)) continue;
    // Wraps the local copy so the record's fields are read with the same offset readers as shared
    // memory.
    const TSharedBlock record(buffer.data(), buffer.size());
    auto entry = std::make_unique<TVariableIndexEntry>();
    if (!ParseTagAddress(record.ReadShortText(v::kAddressText), entry->Domain, entry->Device,
                         entry->StringAddress, entry->Address)) {
      continue;
    }
    entry->TagId = record.ReadInt32(v::kTagId);
    entry->RecordPosition = position;
    // The values are kept as raw 32-bit patterns; CollectDeviceTags reinterprets StoredValue as a
    // float.
    entry->BuildValue = record.ReadUInt32(v::kValue);
    entry->StoredValue = record.ReadUInt32(v::kStoredValue);
    // Signed when either bound is negative, for example lower -10 and upper 10.
    entry->Signed = record.ReadFloat(v::kLowerBound) < 0 || record.ReadFloat(v::kUpperBound) < 0;
    entry->Discrete = record.ReadInt32(v::kDiscrete) != 0;
    entry->TagKind = record.ReadByte(v::kKind);
    entry->UpdateKey();
    entries.push_back(std::move(entry));
  }

  // Inserting one by one at the sorted place moves half the list each time, far too slow for a
  // kernel with 100,000 tags. A stable sort keeps file order among equal keys, so taking the
  // first of each run keeps the entry that a search-then-insert would have kept. The views spare
  // the comparisons a second pointer chase per key.
  struct Sorted {
    std::string_view key;
    std::size_t slot;  // in `entries`
  };
  // The views point into strings owned by `entries`, which outlive `order`.
  std::vector<Sorted> order;
  order.reserve(entries.size());
  for (std::size_t slot = 0; slot < entries.size(); ++slot)
    order.push_back({entries[slot]->KeyText, slot});
  std::stable_sort(order.begin(), order.end(),
                   [](const Sorted& a, const Sorted& b) { return a.key < b.key; });
  for (std::size_t i = 0; i < order.size(); ++i) {
    // A later entry with an equal key is skipped; its unique_ptr frees it when `entries` goes out
    // of scope.
    if (i > 0 && order[i].key == order[i - 1].key) continue;
    std::unique_ptr<TVariableIndexEntry>& entry = entries[order[i].slot];
    const int32_t before = GetCount();
    // Keys arrive in ascending order, so each one is appended at the end of the list.
    AtInsert(before, entry.get());
    if (GetCount() == before) break;  // the list cannot grow; the rest is freed below
    // Ownership passes to the list only once the insert has grown it.
    entry.release();
  }
  // Filled only after the list is final, so every stored position is the entry's list position.
  positions_.reserve(static_cast<std::size_t>(GetCount()));
  for (int32_t position = 0; position < GetCount(); ++position)
    positions_.emplace(Item(position)->KeyText, position);
  return true;
}

int32_t TVariableIndex::IndexOfKey(const std::string& domain, int32_t device,
                                   const std::string& stringAddress, int32_t address) const {
  // The index holds upper-case domains; upper-casing the probe lets a routing prefix typed in
  // lower case in the device list still find its tags.
  TVariableIndexEntry probe;
  probe.KeyText = TagKeyText(UpperCaseAscii(domain), device, address, stringAddress);
  // The map is trusted only while its size matches the list. Otherwise, and when it is empty, the
  // slower binary Search is used.
  if (!positions_.empty() && static_cast<int32_t>(positions_.size()) == GetCount()) {
    const auto found = positions_.find(probe.KeyText);
    return found != positions_.end() ? found->second : -1;
  }
  int32_t position = 0;
  return Search(&probe, position) ? position : -1;
}

bool TVariableIndex::SendValue(const std::string& domain, int32_t device, float value,
                               const std::string& stringAddress, int32_t address) {
  return SendValueAt(domain, device, value, stringAddress, address, NowAsDays());
}

bool TVariableIndex::SendValueAt(const std::string& domain, int32_t device, float value,
                                 const std::string& stringAddress, int32_t address, double time) {
  // A value whose key matches no entry still answers true; only a missing link, an empty index or
  // a failed read or write answers false.
  if (!Linked() || GetCount() == 0) return false;
  const TVariableIndexEntry* entry = Entry(IndexOfKey(domain, device, stringAddress, address));
  if (entry == nullptr) return true;  // a value for no kernel tag is dropped quietly

  // Only the divisor is needed: read it in place rather than copying the whole record.
  float divisor = 0;
  if (!intercom_->Variables.ReadFloat(entry->RecordPosition, v::kDivisor, divisor)) {
    Report(kRecordUnreadable, RecordUnreadableText());
    return false;
  }
  // A zero or NaN divisor leaves the value as it is; a reading of 250 with divisor 10 gives 25.
  if (divisor != 0 && !std::isnan(divisor)) value /= divisor;
  // The kernel's discrete tags store 1 for a reading of 0 and 0 for any other reading.
  if (!RawValues && entry->Discrete) value = value == 0 ? 1.0f : 0.0f;
  return intercom_->Variables.SetValue(entry->RecordPosition, time, value);
}

// The batch is emptied on every path. With an empty index nothing is written and the answer is
// true.
bool TVariableIndex::HandOver(TReceiveVariables& values) {
  if (!Linked()) {
    Report(kNoIndexOrLink, NoIndexOrLinkText());
    values.FreeAll();
    return false;
  }
  bool result = true;
  if (GetCount() > 0) {
    // One timestamp is taken for the whole batch.
    const double now = NowAsDays();
    for (int32_t i = 0; i < values.GetCount(); ++i) {
      const TReceiveRecord* record = values.Item(i);
      if (SendValueAt(record->Domain, record->Device, record->Value, record->StringAddress,
                      record->Address, now)) {
        continue;
      }
      // A failed value does not stop the batch: it is reported by domain, device and address, and
      // the answer becomes false.
      std::string text = WriteFailedPrefix() + record->Domain + ": DEVICE=";
      AppendNumber(text, record->Device);
      text += " ADDRESS=";
      AppendNumber(text, record->Address);
      Report(kValueWriteFailed, text);
      result = false;
    }
  }
  values.FreeAll();
  return result;
}

bool TVariableIndex::CollectDeviceTags(TReceiveVariables& values, const std::string& domain,
                                       int32_t device, int32_t excludedAddress) const {
  // A linear scan matching the upper-cased domain exactly and the device number; entries at
  // `excludedAddress` are left out. The answer is always true.
  const std::string upperDomain = UpperCaseAscii(domain);
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TVariableIndexEntry* entry = Entry(i);
    if (entry->Domain != upperDomain || entry->Device != device) continue;
    if (entry->Address == excludedAddress) continue;
    values.Add(entry->Domain, device, std::bit_cast<float>(entry->StoredValue),
               entry->StringAddress, entry->Address);
  }
  return true;
}

void TVariableIndex::BuildImitatorList(TImitatorVariableList& list, int32_t deviceAddress,
                                       const std::string& routingPrefix) const {
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TVariableIndexEntry* entry = Entry(i);
    // Here the routing prefix is matched ignoring ASCII letter case.
    if (entry->Device != deviceAddress || !SameTextAscii(entry->Domain, routingPrefix)) continue;
    if (entry->TagKind > 1) continue;  // the imitator can only drive kinds 0 and 1
    // The item holds the entry's index position. When Insert does not grow the list, the item
    // stays unowned and is deleted.
    auto* item = new TImitatorVariable{i, 0};
    const int32_t before = list.GetCount();
    list.Insert(item);
    if (list.GetCount() == before) delete item;
  }
}

// Without an index the same initialisation error is reported as without a link, and the batch is
// still emptied.
bool HandOver(TVariableIndex* index, TReceiveVariables& values, TDriverErrorClass* errors) {
  if (index != nullptr) return index->HandOver(values);
  if (errors != nullptr) errors->ReportText(kNoIndexOrLink, NoIndexOrLinkText());
  values.FreeAll();
  return false;
}

}  // namespace orlimbex
