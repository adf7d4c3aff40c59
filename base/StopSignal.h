// A request to stop that the waits of a polling thread watch, so that no wait outlives it: a
// device's pause, a command's sleep after a write, a transport waiting for a reply or a
// connection. One signal is shared by all threads; each thread adds its own terminate flag.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orlimbex {

// How often a wait that the signal cannot wake (a poll on a socket) looks at it instead.
constexpr int kStopPollMs = 20;

class TStopSignal {
 public:
  // Raises the signal and wakes every wait on it.
  void Raise();
  void Clear() { raised_ = false; }
  bool Raised() const { return raised_; }
  // Wakes every wait so that it looks at its flags again: a thread's own flag was set.
  void WakeAll() const;

 private:
  friend class TStopToken;

  std::atomic<bool> raised_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
};

// What one thread's waits watch: the shared signal and the thread's own flag, either of which
// ends them. Whoever sets the flag wakes the signal's waits (TStopSignal::WakeAll). A token
// made without a signal never stops: its waits run their full time (tools, single exchanges).
class TStopToken {
 public:
  TStopToken() = default;
  TStopToken(const TStopSignal* signal, const std::atomic<bool>* ownFlag)
      : signal_(signal), ownFlag_(ownFlag) {}

  bool Stopped() const {
    return (signal_ != nullptr && signal_->Raised()) || (ownFlag_ != nullptr && *ownFlag_);
  }
  // Waits `milliseconds`: true when the whole time passed, false as soon as a stop is seen
  // (at once when one already was).
  bool Sleep(uint32_t milliseconds) const;

 private:
  const TStopSignal* signal_ = nullptr;
  const std::atomic<bool>* ownFlag_ = nullptr;
};

}  // namespace orlimbex
