// The kernel's list of this driver's tags: a header with the count, then 777-byte records.
#pragma once

#include <array>
#include <cstdint>

#include "kernel/SharedBlock.h"
#include "kernel/SharedLayout.h"

namespace orlimbex {

using TVariableRecordBuffer = std::array<uint8_t, layout::variables::kRecordSize>;

class TDMLVariablesList {
 public:
  // block: the list's region (header and records). fixedCount -1 takes the count from the block;
  // a count that the region cannot hold is cut to what it holds.
  explicit TDMLVariablesList(TSharedBlock block = {}, int32_t fixedCount = -1);

  int32_t Count() const;
  // Copies record `index`; false when index is outside 0 .. Count-1.
  bool GetRecord(int32_t index, TVariableRecordBuffer& buffer) const;
  // Writes the value (float, at 0) and its time (at 8); false when index is outside the list.
  bool SetValue(int32_t index, double time, float value) const;

  // Reads one float field of record `index` in place; false when index is outside the list.
  bool ReadFloat(int32_t index, std::size_t offset, float& value) const;

  // Marks the list as attached: rewrites the signature and sets the int at 260 to -1.
  void MarkAttached() const;

 private:
  TSharedBlock Record(int32_t index) const;

  TSharedBlock block_;
  int32_t fixedCount_;
};

}  // namespace orlimbex
