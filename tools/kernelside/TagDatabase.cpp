/*
 * Keeps the kernel's tag database as a flat shared memory object: a mark, a record count, then
 * fixed-size records of a name and a value. Create writes the records and the count before the
 * mark, and Open refuses an object without the mark or one too small for its stated count. The
 * constructor caps count_ at the records the object can hold, and the per-record accessors check
 * their index against count_.
 */
#include "tools/kernelside/TagDatabase.h"

#include <algorithm>
#include <cstring>

#include "base/Text.h"

namespace orlimbex {

TTagDatabase::TTagDatabase(std::unique_ptr<TSharedMemory> memory)
    : memory_(std::move(memory)), block_(memory_->Data(), memory_->Size()) {
  // Room is the number of whole records after the header: an object of 8 + 80 * 3 = 248 bytes has
  // room 3, so a stored count of 5 becomes 3; one smaller than the header has room 0.
  const std::size_t room = memory_->Size() < tagdb::kRecordsStart
                               ? 0
                               : (memory_->Size() - tagdb::kRecordsStart) / tagdb::kRecordSize;
  count_ = static_cast<uint32_t>(std::min<std::size_t>(block_.ReadUInt32(tagdb::kCount), room));
}

std::unique_ptr<TTagDatabase> TTagDatabase::Create(const std::string& name,
                                                   const std::vector<std::string>& tagNames,
                                                   const std::string& group) {
  auto memory = TSharedMemory::Create(name, tagdb::Size(tagNames.size()), group);
  if (!memory) return nullptr;
  const TSharedBlock block(memory->Data(), memory->Size());
  for (std::size_t i = 0; i < tagNames.size(); ++i) {
    const std::size_t record = tagdb::kRecordsStart + tagdb::kRecordSize * i;
    // Names are cut to 71 bytes, so the 72-byte field keeps space for a terminating NUL after any
    // name.
    const std::size_t length = std::min(tagNames[i].size(), tagdb::kNameSize - 1);
    block.CopyIn(record + tagdb::kName, tagNames[i].data(), length);
    block.WriteDouble(record + tagdb::kValue, 0.0);
  }
  block.WriteUInt32(tagdb::kCount, static_cast<uint32_t>(tagNames.size()));
  // The mark last: a reader that sees it sees the records too.
  block.CopyIn(0, tagdb::kMagic, sizeof tagdb::kMagic);
  return std::unique_ptr<TTagDatabase>(new TTagDatabase(std::move(memory)));
}

std::unique_ptr<TTagDatabase> TTagDatabase::Open(const std::string& name) {
  auto memory = TSharedMemory::OpenExisting(name);
  if (!memory || memory->Size() < tagdb::kRecordsStart ||
      std::memcmp(memory->Data(), tagdb::kMagic, sizeof tagdb::kMagic) != 0)
    return nullptr;
  const uint32_t count = TSharedBlock(memory->Data(), memory->Size()).ReadUInt32(tagdb::kCount);
  // Size(count) is the header plus count records, e.g. 8 + 80 * 10 = 808 bytes for 10 tags.
  if (memory->Size() < tagdb::Size(count)) return nullptr;
  return std::unique_ptr<TTagDatabase>(new TTagDatabase(std::move(memory)));
}

bool TTagDatabase::Remove(const std::string& name) {
  return TSharedMemory::Remove(name);
}

std::string TTagDatabase::TagName(uint32_t index) const {
  // Past the count the name reads as empty, the value as 0 and a write answers false.
  if (index >= count_) return {};
  return block_.ReadZeroText(tagdb::kRecordsStart + tagdb::kRecordSize * index + tagdb::kName,
                             tagdb::kNameSize);
}

double TTagDatabase::Value(uint32_t index) const {
  if (index >= count_) return 0;
  return block_.ReadDouble(tagdb::kRecordsStart + tagdb::kRecordSize * index + tagdb::kValue);
}

bool TTagDatabase::SetValue(uint32_t index, double value) const {
  if (index >= count_) return false;
  return block_.WriteDouble(tagdb::kRecordsStart + tagdb::kRecordSize * index + tagdb::kValue,
                            value);
}

// The answer is int64 so that every uint32 record number and the -1 for no match both fit.
int64_t TTagDatabase::Find(std::string_view tagName) const {
  for (uint32_t i = 0; i < count_; ++i)
    if (SameTextAscii(TagName(i), tagName)) return i;
  return -1;
}

}  // namespace orlimbex
