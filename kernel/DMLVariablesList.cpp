/*
 * Gives indexed access to the kernel's shared tag list: a header with a count, then fixed-size
 * records. Count trusts neither the announced nor a fixed count beyond the records the region
 * holds, and Record maps a valid index to a sub-block for that one record; GetRecord, ReadFloat
 * and SetValue all go through Record, so an index outside 0 .. Count-1 makes each of them fail.
 */
#include "kernel/DMLVariablesList.h"

#include <algorithm>

namespace orlimbex {

namespace v = layout::variables;

TDMLVariablesList::TDMLVariablesList(TSharedBlock block, int32_t fixedCount)
    : block_(block), fixedCount_(fixedCount) {}

int32_t TDMLVariablesList::Count() const {
  if (!block_.Attached()) return 0;
  // A fixedCount_ of 0 or more overrides the block's count; a zero or negative result means an
  // empty list.
  const int32_t announced = fixedCount_ >= 0 ? fixedCount_ : block_.ReadInt32(v::kCount);
  if (announced <= 0) return 0;
  // The kernel's count is not trusted beyond the records the region really holds.
  const std::size_t room =
      block_.Size() < v::kHeaderSize ? 0 : (block_.Size() - v::kHeaderSize) / v::kRecordSize;
  return static_cast<int32_t>(std::min<std::size_t>(static_cast<std::size_t>(announced), room));
}

TSharedBlock TDMLVariablesList::Record(int32_t index) const {
  // Count rereads the block on every call, so a count changed by the kernel takes effect at once.
  if (index < 0 || index >= Count()) return {};
  return block_.Sub(v::kHeaderSize + v::kRecordSize * static_cast<std::size_t>(index),
                    v::kRecordSize);
}

bool TDMLVariablesList::GetRecord(int32_t index, TVariableRecordBuffer& buffer) const {
  const TSharedBlock record = Record(index);
  return record.CopyOut(0, buffer.data(), buffer.size());
}

bool TDMLVariablesList::ReadFloat(int32_t index, std::size_t offset, float& value) const {
  const TSharedBlock record = Record(index);
  if (!record.Contains(offset, sizeof(float))) return false;
  value = record.ReadFloat(offset);
  return true;
}

bool TDMLVariablesList::SetValue(int32_t index, double time, float value) const {
  const TSharedBlock record = Record(index);
  if (!record.Attached()) return false;
  record.WriteFloat(v::kValue, value);
  record.WriteDouble(v::kTime, time);
  return true;
}

void TDMLVariablesList::MarkAttached() const {
  block_.WriteShortText(0, layout::kSignature);
  block_.WriteInt32(v::kAttachMark, -1);
}

}  // namespace orlimbex
