// A polling thread: serves a group of devices (all of them, or those of one serial port) on its
// own copies, sharing one connection. It takes the kernel's commands for its devices first and
// otherwise polls each enabled device whose interval has run out, handing the values over to
// the kernel after every poll.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "engine/DeviceList.h"
#include "engine/DriverContext.h"
#include "kernel/CommandRecord.h"
#include "kernel/DeviceCommandsList.h"
#include "kernel/ReceiveVariables.h"

namespace orlimbex {

class TDeviceFactory;
class TEngineState;

class TDeviceThread {
 public:
  // Created suspended. Takes its devices out of `source`: with `threadOnPort` those on the
  // first device's serial line (RS232Port compared as SerialLineKey, so "COM1", "com1" and
  // "\\.\COM1" are one line), otherwise all of them.
  TDeviceThread(TDeviceList* source, bool threadOnPort, TDeviceFactory& factory,
                const TDriverContext& context);
  // Asks the loop to end and waits for it (a thread never started is simply dropped).
  ~TDeviceThread();
  TDeviceThread(const TDeviceThread&) = delete;
  TDeviceThread& operator=(const TDeviceThread&) = delete;

  void Start();
  // Asks the loop to end; a wait in hand ends at once.
  void Terminate();
  bool Terminated() const { return terminated_; }
  bool Started() const { return thread_.joinable(); }

  // The first of this thread's devices with that routing prefix (any letter case) and address;
  // none for an empty prefix or an address below 1.
  TDevice* FindByRoutingAddress(const std::string& prefix, int32_t address) const;

  std::atomic<bool> Paused{false};
  std::atomic<bool> PausedAck{false};
  std::atomic<bool> Running{false};
  std::atomic<uint32_t> LoopTime{0};

  TDeviceCommandsList Commands;
  TCommandRecord CurrentCommand{};
  uint8_t CommandState = 0;
  TReceiveVariables ReceiveVariables;
  std::unique_ptr<TDeviceList> Devices;

  // One turn of the loop, as Execute runs it; public so that a test can drive a thread
  // step by step without starting it.
  void Turn();

  // The device's block tag decides whether it is enabled (the tag is looked up by name once);
  // a change is announced to the device. Only from this thread, or while it idles.
  void ApplyBlockTag(TDevice& device);

 private:
  TEngineState& Engine() const;
  void Execute();
  void ServeCommandsOrPoll();
  void CommandStep();
  void PollingPass();
  void Poll(TDeviceRecord& record);
  void ShowDisabled(const TDeviceRecord& record);
  // Runs one exchange with `device`; a fault that escapes it is reported and the thread goes on.
  template <typename Exchange>
  void Guarded(const TDevice& device, const char* utf8Report, TTerminalDataClass* terminal,
               Exchange&& exchange);
  // Inside a catch: a line in `terminal`, a report in the driver's words (naming the device when
  // given), and the thread's connection closed, as its state is unknown.
  void ReportFault(const TDevice* device, const char* utf8Report,
                   TTerminalDataClass* terminal) noexcept;
  // Reads the block tag; false when there is none or it cannot be read.
  bool ReadBlockTag(TDevice& device, bool& allowed);
  // Hands the collected values over to the kernel under the shared lock.
  void HandOver();
  void Notify(uint32_t which);
  bool Stopping() const;
  void ShowInKernelTerminal(const TDevice& device, const std::string& text, uint32_t requestTime,
                            uint32_t cycleTime);
  void ReportText(int32_t code, const std::string& text);

  const TDriverContext& context_;
  std::unique_ptr<TEngineState> ownEngine_;  // when the context brings none
  uint32_t last_ = 0;
  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

}  // namespace orlimbex
