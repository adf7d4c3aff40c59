/*
 * Takes a lock byte in shared memory by spinning on an atomic exchange and sleeping between tries,
 * until it wins or the give-up time runs out; the destructor frees the byte only when this object
 * took it.
 */
#include "kernel/LockByte.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Clock.h"

namespace orlimbex {

TLockByte::TLockByte(uint8_t* byte, uint32_t giveUpMs) : byte_(byte) {
  if (byte_ == nullptr) return;
  std::atomic_ref<uint8_t> lock(*byte_);
  const uint32_t start = GetTickCount();
  for (;;) {
    if (lock.exchange(1, std::memory_order_acquire) == 0) {
      acquired_ = true;
      return;
    }
    // The unsigned difference stays right across a tick counter wrap: a start of 0xFFFFFFF0 and a
    // now of 0x10 give 32 ms.
    if (static_cast<uint32_t>(GetTickCount() - start) > giveUpMs) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
  }
}

TLockByte::~TLockByte() {
  if (acquired_) std::atomic_ref<uint8_t>(*byte_).store(0, std::memory_order_release);
}

}  // namespace orlimbex
