// Bounds the driver's stop. A polling thread can be caught in a step that no stop request can cut
// short, and the process must not wait for it for ever: while it lives it holds the driver's
// serial ports and sockets, and the next start cannot open them. Once armed, the stop has
// kBound to end; past it the watchdog says so on the error output, runs its last step (clearing
// the kernel's registration) and ends the process, which frees its ports and handles with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace orlimbex {

class TStopWatchdog {
 public:
  // Once the stop is raised every wait that watches it ends at once; what is left are the steps
  // nothing can interrupt: a Windows ICMP echo (up to the device's PINGTimeOut, 8 s being a
  // generous one) and the kernel's lock bytes, given up after 3 s each, which a thread may meet
  // about three times on its way out (its reports, its terminal line). That is 17 s at worst;
  // 30 s leaves room for a loaded machine and still lets the kernel restart its driver soon.
  static constexpr std::chrono::seconds kBound{30};
  // The exit code of a process the watchdog ended; 0 and 100 are a normal end's.
  static constexpr int kExitStopOverran = 101;
  // Ends the process at once with the code, running nothing more of it.
  using TEndProcess = void (*)(int exitCode);

  TStopWatchdog(TEndProcess endProcess, std::function<void()> lastStep,
                std::chrono::milliseconds bound = kBound);
  // The stop ended in time: the watchdog goes without doing anything.
  ~TStopWatchdog();
  TStopWatchdog(const TStopWatchdog&) = delete;
  TStopWatchdog& operator=(const TStopWatchdog&) = delete;

  // The stop begins: the first call starts the count, later ones change nothing.
  void Arm();

 private:
  void Watch();

  const TEndProcess endProcess_;
  const std::function<void()> lastStep_;
  const std::chrono::milliseconds bound_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool armed_ = false;
  bool stopped_ = false;  // the process got through its stop
  std::thread watcher_;
};

}  // namespace orlimbex
