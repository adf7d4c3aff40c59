// A 64-bit millisecond count made from the 32-bit GetTickCount, for Windows without
// GetTickCount64 (before Vista). Kept apart from the system call so that its arithmetic can be
// tested with chosen readings.
#pragma once

#include <atomic>
#include <cstdint>

namespace orlimbex {

class TWrapCountingTicks {
 public:
  explicit TWrapCountingTicks(uint32_t first) : last_(first) {}

  // The count for a 32-bit reading `now`: the last count returned plus how far `now` has moved
  // on, across a wrap too. Threads race between reading the counter and arriving here, so a
  // reading older than the last one taken must not count as almost a whole wrap forward: a step
  // of half the range or more is such a reading, and gets the last count back. Hence a reading
  // is needed at least every 24.8 days (half the range); a polling driver reads it constantly.
  uint64_t Extend(uint32_t now) {
    uint64_t last = last_.load(std::memory_order_relaxed);
    for (;;) {
      const uint32_t step = now - static_cast<uint32_t>(last);
      if (step >= kHalfRange) return last;
      if (last_.compare_exchange_weak(last, last + step, std::memory_order_relaxed)) {
        return last + step;
      }
    }
  }

 private:
  static constexpr uint32_t kHalfRange = uint32_t{1} << 31;
  std::atomic<uint64_t> last_;
};

}  // namespace orlimbex
