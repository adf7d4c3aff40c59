// Bounded access to one region of the memory shared with the kernel. Every read or write
// outside the region is refused (reads give 0 or empty), so a damaged count can never move an
// access out of the view. Fields are little-endian and unaligned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace orlimbex {

class TSharedBlock {
 public:
  TSharedBlock() = default;
  TSharedBlock(uint8_t* base, std::size_t size) : base_(base), size_(base ? size : 0) {}

  bool Attached() const { return base_ != nullptr; }
  uint8_t* Base() const { return base_; }
  std::size_t Size() const { return size_; }
  bool Contains(std::size_t offset, std::size_t width) const {
    return base_ != nullptr && offset <= size_ && width <= size_ - offset;
  }
  // The sub-region [offset, offset + width); unattached when it does not lie inside this one.
  TSharedBlock Sub(std::size_t offset, std::size_t width) const {
    return Contains(offset, width) ? TSharedBlock(base_ + offset, width) : TSharedBlock();
  }
  uint8_t* At(std::size_t offset, std::size_t width) const {
    return Contains(offset, width) ? base_ + offset : nullptr;
  }

  template <typename T>
  T Read(std::size_t offset) const {
    T value{};
    if (Contains(offset, sizeof(T))) std::memcpy(&value, base_ + offset, sizeof(T));
    return value;
  }
  template <typename T>
  bool Write(std::size_t offset, T value) const {
    if (!Contains(offset, sizeof(T))) return false;
    std::memcpy(base_ + offset, &value, sizeof(T));
    return true;
  }

  int32_t ReadInt32(std::size_t offset) const { return Read<int32_t>(offset); }
  uint32_t ReadUInt32(std::size_t offset) const { return Read<uint32_t>(offset); }
  uint8_t ReadByte(std::size_t offset) const { return Read<uint8_t>(offset); }
  float ReadFloat(std::size_t offset) const { return Read<float>(offset); }
  double ReadDouble(std::size_t offset) const { return Read<double>(offset); }
  bool WriteInt32(std::size_t offset, int32_t value) const { return Write(offset, value); }
  bool WriteUInt32(std::size_t offset, uint32_t value) const { return Write(offset, value); }
  bool WriteByte(std::size_t offset, uint8_t value) const { return Write(offset, value); }
  bool WriteFloat(std::size_t offset, float value) const { return Write(offset, value); }
  bool WriteDouble(std::size_t offset, double value) const { return Write(offset, value); }

  // A state byte that hands data over to another process: what was written before a store is
  // visible to whoever loads the new state.
  uint8_t LoadByte(std::size_t offset) const;
  bool StoreByte(std::size_t offset, uint8_t value) const;
  // Sets the byte to `desired` only while it holds `expected`, in one step no other thread or
  // process can split, so that of two parties handing over the same state only one succeeds.
  // False when the byte held another value or lies outside the region.
  bool CompareExchangeByte(std::size_t offset, uint8_t expected, uint8_t desired) const;

  // A short text of a field `fieldSize` bytes wide: the length byte, then the characters. At
  // most fieldSize - 1 characters are read whatever the length byte says.
  std::string ReadShortText(std::size_t offset, std::size_t fieldSize = 256) const;
  // Writes the length byte and the characters, cut to fieldSize - 1 (at most 255).
  bool WriteShortText(std::size_t offset, std::string_view text, std::size_t fieldSize = 256) const;

  // Zero-terminated text of a field at most `fieldSize` bytes wide.
  std::string ReadZeroText(std::size_t offset, std::size_t fieldSize) const;

  bool CopyOut(std::size_t offset, void* destination, std::size_t width) const;
  bool CopyIn(std::size_t offset, const void* source, std::size_t width) const;
  bool Fill(std::size_t offset, uint8_t value, std::size_t width) const;

 private:
  uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace orlimbex
