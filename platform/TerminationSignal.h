// SIGTERM, SIGINT and SIGHUP as a readable descriptor, so that the main loop can end the driver
// through its normal shutdown (a service manager stops a service with SIGTERM; the kernel's
// registration must still be cleared).
#pragma once

namespace orlimbex {

class TTerminationSignal {
 public:
  // Blocks the three signals in this thread and in every thread started after it, so create it
  // first thing in main. Without a descriptor (Fd() < 0) the signals keep their default action.
  TTerminationSignal();
  ~TTerminationSignal();
  TTerminationSignal(const TTerminationSignal&) = delete;
  TTerminationSignal& operator=(const TTerminationSignal&) = delete;

  int Fd() const { return fd_; }
  // Consumes what has arrived; true when a signal was pending.
  bool Take();

 private:
  int fd_ = -1;
};

}  // namespace orlimbex
