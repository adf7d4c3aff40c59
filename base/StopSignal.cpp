#include "base/StopSignal.h"

#include <chrono>
#include <thread>

namespace orlimbex {

void TStopSignal::Raise() {
  raised_ = true;
  WakeAll();
}

void TStopSignal::WakeAll() const {
  // Taking the lock orders the wake-up after any waiter's look at the flags: one that looked
  // before the flag changed is already waiting and is woken; one that looks later sees it.
  const std::lock_guard<std::mutex> lock(mutex_);
  changed_.notify_all();
}

bool TStopToken::Sleep(uint32_t milliseconds) const {
  if (signal_ == nullptr) {
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return !Stopped();
  }
  std::unique_lock<std::mutex> lock(signal_->mutex_);
  return !signal_->changed_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                     [this] { return Stopped(); });
}

}  // namespace orlimbex
