// What the polling threads share with the main window: the stop flag, the selected device, the
// texts the window shows for it, and the lock around block tags and the hand-over to the kernel.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/StopSignal.h"

namespace orlimbex {

class TEngineState {
 public:
  static constexpr uint32_t kTerminalRefreshMessage = 1357;

  // Raised when the driver stops; every wait of the polling threads ends at once.
  TStopSignal ServerStopping;
  std::atomic<uint32_t> MainWindowHandle{0};
  std::atomic<int32_t> SelectedDeviceIndex{-1};  // -1: none

  // Serialises, across all threads, block-tag lookups and reads and every hand-over of
  // values to the kernel.
  std::mutex ReceiveLock;

  // The selected device's texts, written by its thread right before it notifies the window.
  struct TWindowTexts {
    std::string RequestsTerminalText;
    std::string CommandsTerminalText;
    std::string CycleTimeText = "----";
    std::string RequestTimeText = "----";
    std::string LinkStateText = "----";
  };
  TWindowTexts Texts() const {
    std::lock_guard<std::mutex> lock(textsLock_);
    return texts_;
  }
  template <typename Change>
  void UpdateTexts(Change change) {
    std::lock_guard<std::mutex> lock(textsLock_);
    change(texts_);
  }

 private:
  mutable std::mutex textsLock_;
  TWindowTexts texts_;
};

}  // namespace orlimbex
