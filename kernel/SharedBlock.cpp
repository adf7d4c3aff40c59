/*
 * Atomic state-byte access plus text and bulk copies for a region. Every method checks the range
 * with Contains before it touches memory, so an offset out of range gives 0, empty text or false
 * instead of an access.
 */
#include "kernel/SharedBlock.h"

#include <algorithm>
#include <atomic>

namespace orlimbex {

// The other side is another process: an atomic that fell back on a lock would lock only here.
static_assert(std::atomic_ref<uint8_t>::is_always_lock_free);

uint8_t TSharedBlock::LoadByte(std::size_t offset) const {
  if (!Contains(offset, 1)) return 0;
  return std::atomic_ref<uint8_t>(base_[offset]).load(std::memory_order_acquire);
}

bool TSharedBlock::StoreByte(std::size_t offset, uint8_t value) const {
  if (!Contains(offset, 1)) return false;
  std::atomic_ref<uint8_t>(base_[offset]).store(value, std::memory_order_release);
  return true;
}

bool TSharedBlock::CompareExchangeByte(std::size_t offset, uint8_t expected,
                                       uint8_t desired) const {
  if (!Contains(offset, 1)) return false;
  // Acquire: the winner reads what was written before the state it replaces; release: what it
  // wrote before is visible to whoever sees the new state.
  return std::atomic_ref<uint8_t>(base_[offset])
      .compare_exchange_strong(expected, desired, std::memory_order_acq_rel,
                               std::memory_order_acquire);
}

std::string TSharedBlock::ReadShortText(std::size_t offset, std::size_t fieldSize) const {
  // A zero-width field has no room even for the length byte.
  if (fieldSize == 0 || !Contains(offset, fieldSize)) return {};
  // The length byte comes from the other process. With fieldSize 256 a byte of 255 reads 255
  // characters, but with fieldSize 41 it is cut to 40.
  const std::size_t length = std::min<std::size_t>(base_[offset], fieldSize - 1);
  return std::string(reinterpret_cast<const char*>(base_ + offset + 1), length);
}

bool TSharedBlock::WriteShortText(std::size_t offset, std::string_view text,
                                  std::size_t fieldSize) const {
  if (fieldSize == 0 || !Contains(offset, fieldSize)) return false;
  // Three-way minimum because the length must fit one byte and the field: a 300-character text in
  // a 256-byte field becomes 255 characters.
  const std::size_t length = std::min<std::size_t>({text.size(), fieldSize - 1, 255});
  // Bytes after the written characters keep their old contents.
  base_[offset] = static_cast<uint8_t>(length);
  std::memcpy(base_ + offset + 1, text.data(), length);
  return true;
}

std::string TSharedBlock::ReadZeroText(std::size_t offset, std::size_t fieldSize) const {
  if (!Contains(offset, fieldSize)) return {};
  const auto* begin = reinterpret_cast<const char*>(base_ + offset);
  // When the field holds no zero byte, the whole field is the text.
  const auto* end = static_cast<const char*>(std::memchr(begin, 0, fieldSize));
  return std::string(begin, end != nullptr ? static_cast<std::size_t>(end - begin) : fieldSize);
}

// A plain memcpy that is not atomic: a region the other process writes meanwhile can be copied
// partly old and partly new.
bool TSharedBlock::CopyOut(std::size_t offset, void* destination, std::size_t width) const {
  if (!Contains(offset, width)) return false;
  std::memcpy(destination, base_ + offset, width);
  return true;
}

bool TSharedBlock::CopyIn(std::size_t offset, const void* source, std::size_t width) const {
  if (!Contains(offset, width)) return false;
  std::memcpy(base_ + offset, source, width);
  return true;
}

bool TSharedBlock::Fill(std::size_t offset, uint8_t value, std::size_t width) const {
  if (!Contains(offset, width)) return false;
  std::memset(base_ + offset, value, width);
  return true;
}

}  // namespace orlimbex
