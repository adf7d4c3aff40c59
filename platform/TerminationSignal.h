// SIGTERM, SIGINT and SIGHUP as a readable descriptor, so that the main loop can end the driver
// through its normal shutdown (a service manager stops a service with SIGTERM; the kernel's
// registration must still be cleared).
// Windows: SetConsoleCtrlHandler, setting an event object that the message loop waits for, on
// Ctrl-C, Ctrl-Break, the console closing, log-off and shutdown. After the last three the system
// ends the process as soon as the handler returns, so the handler holds it until the object has
// ended. One object per process.
#pragma once

#include "platform/NativeHandle.h"

namespace orlimbex {

class TTerminationSignal {
 public:
  // Blocks the three signals in this thread and in every thread started after it, so create it
  // first thing in main. Without a descriptor (kNoNativeHandle) the signals keep their default
  // action.
  TTerminationSignal();
  ~TTerminationSignal();
  TTerminationSignal(const TTerminationSignal&) = delete;
  TTerminationSignal& operator=(const TTerminationSignal&) = delete;

  // What the main loop watches: readable (signalled) when a stop has arrived.
  TNativeHandle NativeHandle() const { return handle_; }
  // Consumes what has arrived; true when a signal was pending.
  bool Take();

 private:
  TNativeHandle handle_ = kNoNativeHandle;
};

}  // namespace orlimbex
