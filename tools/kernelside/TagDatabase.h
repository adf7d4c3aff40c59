// The kernel's tag database "/Zentrivo.tags" as the simulator keeps it: "ZTAG", a record
// count, then 80-byte records of a NUL-terminated code page 1251 name and a double value.
// The driver's tag access library only reads it; block tags take their values from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/SharedBlock.h"
#include "platform/SharedMemory.h"

namespace orlimbex {

namespace tagdb {
constexpr char kMagic[4] = {'Z', 'T', 'A', 'G'};
constexpr std::size_t kCount = 4;
constexpr std::size_t kRecordsStart = 8;
constexpr std::size_t kRecordSize = 80;
constexpr std::size_t kName = 0;  // relative to the record
constexpr std::size_t kNameSize = 72;
constexpr std::size_t kValue = 72;
constexpr std::size_t Size(std::size_t count) {
  return kRecordsStart + kRecordSize * count;
}
}  // namespace tagdb

class TTagDatabase {
 public:
  // Creates (or replaces) the object with every name, value 0. Names longer than 71 bytes are cut.
  // Only this user may open it, and `group` when one is named (TSharedMemory::Create).
  static std::unique_ptr<TTagDatabase> Create(const std::string& name,
                                              const std::vector<std::string>& tagNames,
                                              const std::string& group = {});
  // Null when the object is missing, too small for its count, or lacks the "ZTAG" mark.
  static std::unique_ptr<TTagDatabase> Open(const std::string& name);
  static bool Remove(const std::string& name);

  uint32_t Count() const { return count_; }
  std::string TagName(uint32_t index) const;
  double Value(uint32_t index) const;
  bool SetValue(uint32_t index, double value) const;
  // Record number of the name (ASCII letter case ignored), or -1.
  int64_t Find(std::string_view tagName) const;

 private:
  explicit TTagDatabase(std::unique_ptr<TSharedMemory> memory);

  std::unique_ptr<TSharedMemory> memory_;
  TSharedBlock block_;
  uint32_t count_ = 0;
};

}  // namespace orlimbex
