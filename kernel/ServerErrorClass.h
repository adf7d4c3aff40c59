// The error reporter the driver uses: every report goes to the kernel's error list and, announced
// by a synchronous message 1246, to the main window's log.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/StopSignal.h"
#include "kernel/DriverErrorClass.h"

namespace orlimbex {

class TIntercomInterface;

class TServerErrorClass : public TDriverErrorClass {
 public:
  static constexpr uint32_t kErrorLogMessage = 1246;  // WM_USER + 222
  // The window takes the reports at every announcement; more than its log keeps can only pile
  // up while it serves none, and the oldest of those go.
  static constexpr std::size_t kQueueLimit = 501;

  struct TReport {
    int32_t Code;
    std::string Text;  // code page 1251, whole
  };

  // Once `stopping` is raised, reports no longer go to the window, which is going away.
  explicit TServerErrorClass(TIntercomInterface* intercom, const TStopSignal* stopping = nullptr)
      : intercom_(intercom), stopping_(stopping) {}

  void Report(int32_t Code, int32_t Param, const std::exception* Error = nullptr) override;
  void ReportText(int32_t Code, const std::string& Text) override;

  // The reports announced to the window and not taken yet, oldest first. Any program can send
  // message 1246 to the window, so the window takes the texts from here, never from the
  // message's parameters.
  std::vector<TReport> TakeReports();

 private:
  void Send(int32_t code, const std::string& text);

  TIntercomInterface* intercom_;
  const TStopSignal* stopping_;
  std::mutex queueLock_;
  std::deque<TReport> queue_;
};

}  // namespace orlimbex
