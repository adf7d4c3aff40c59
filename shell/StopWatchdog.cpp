/*
 * Runs one watcher thread, started by the first Arm, which waits up to the bound for the
 * destructor to mark the stop finished; on timeout it reports, runs the last step and ends the
 * process. One mutex guards both flags, and the destructor joins the watcher.
 */
#include "shell/StopWatchdog.h"

#include <string>
#include <system_error>
#include <utility>

#include "shell/ShutdownReport.h"

namespace orlimbex {

namespace {

constexpr std::chrono::milliseconds::rep kMsPerSecond = 1000;

std::string BoundText(std::chrono::milliseconds bound) {
  const auto ms = bound.count();
  // A bound of 1500 ms reads "1500 ms"; 30000 ms reads "30 s".
  if (ms % kMsPerSecond != 0) return std::to_string(ms) + " ms";
  return std::to_string(ms / kMsPerSecond) + " s";
}

}  // namespace

TStopWatchdog::TStopWatchdog(TEndProcess endProcess, std::function<void()> lastStep,
                             std::chrono::milliseconds bound)
    : endProcess_(endProcess), lastStep_(std::move(lastStep)), bound_(bound) {}

TStopWatchdog::~TStopWatchdog() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    stopped_ = true;
  }
  finished_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void TStopWatchdog::Arm() {
  std::lock_guard<std::mutex> guard(mutex_);
  // armed_ stays set even when the thread cannot start, so later calls do not retry.
  if (armed_) return;
  armed_ = true;
  try {
    watcher_ = std::thread([this] { Watch(); });
  } catch (const std::system_error& error) {
    // The stop goes on unwatched; whoever finds the process hanging should know why.
    ReportShutdownProblem(std::string("the stop cannot be watched: ") + error.what());
  }
}

void TStopWatchdog::Watch() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate sends an early wakeup back to waiting; true means the stop ended in time.
    if (finished_.wait_for(lock, bound_, [this] { return stopped_; })) return;
  }
  ReportShutdownProblem("the stop did not end within " + BoundText(bound_) +
                        "; the process ends now with exit code " +
                        std::to_string(kExitStopOverran));
  if (lastStep_) lastStep_();
  endProcess_(kExitStopOverran);
}

}  // namespace orlimbex
