// The lock byte that guards a shared section against the kernel and the other threads:
// 0 free, 1 taken.
#pragma once

#include <cstdint>

namespace orlimbex {

class TLockByte {
 public:
  static constexpr uint32_t kWaitStepMs = 5;
  static constexpr uint32_t kGiveUpMs = 3000;

  // Takes the byte (an atomic exchange, so two threads of this process never both win),
  // waiting 5 ms at a time while it is held; gives up once more than `giveUpMs` have passed.
  explicit TLockByte(uint8_t* byte, uint32_t giveUpMs = kGiveUpMs);
  // Releases the byte when it was taken.
  ~TLockByte();
  TLockByte(const TLockByte&) = delete;
  TLockByte& operator=(const TLockByte&) = delete;

  bool Acquired() const { return acquired_; }

 private:
  uint8_t* byte_;
  bool acquired_ = false;
};

}  // namespace orlimbex
