#include "kernel/DynemicVariablesList.h"

#include <algorithm>
#include <mutex>

#include "base/Text.h"
#include "kernel/SharedLayout.h"

namespace orlimbex {

namespace d = layout::dynamic;

namespace {

// The section has no lock byte, yet every polling thread creates its devices' variables here:
// finding a name, writing the record at the count and raising the count must not interleave.
// One lock for the whole process: there is one list per link, its writers are few and quick,
// and the list object stays a plain value that the link can assign.
std::mutex writers;

}  // namespace

int32_t TDynemicVariablesList::Count() const {
  return std::clamp(block_.ReadInt32(d::kCount), 0, d::kRoom);
}

bool TDynemicVariablesList::Register(const std::string& name, bool updateOnly, double time,
                                     int32_t value) const {
  const std::string key = UpperCaseAscii(TrimText(name));
  if (!block_.Attached() || key.empty()) return false;
  const std::lock_guard<std::mutex> guard(writers);
  const int32_t count = Count();
  for (int32_t i = 0; i < count; ++i) {
    const TSharedBlock record =
        block_.Sub(d::kRecordsStart + d::kRecordSize * static_cast<std::size_t>(i), d::kRecordSize);
    if (record.ReadShortText(d::kName) != key) continue;
    record.WriteInt32(d::kValue, value);
    record.WriteDouble(d::kTime, time);
    return true;
  }
  if (updateOnly || count >= d::kAddLimit) return false;
  const TSharedBlock record = block_.Sub(
      d::kRecordsStart + d::kRecordSize * static_cast<std::size_t>(count), d::kRecordSize);
  record.WriteShortText(d::kName, key);
  record.WriteInt32(d::kValue, value);
  record.WriteDouble(d::kTime, time);
  record.WriteInt32(d::kCreatedMark, -1);
  block_.WriteInt32(d::kCount, count + 1);
  return true;
}

}  // namespace orlimbex
