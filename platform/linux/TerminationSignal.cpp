/*
 * Turns SIGTERM, SIGINT and SIGHUP into readable events: the constructor blocks them for the
 * calling thread and opens a non-blocking signalfd, and Take drains it.
 */
#include "platform/TerminationSignal.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/linux/Descriptor.h"

namespace orlimbex {

namespace {

sigset_t TerminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  return signals;
}

}  // namespace

TTerminationSignal::TTerminationSignal() {
  const sigset_t signals = TerminationSignals();
  // Blocking comes first, so these signals queue on the descriptor instead of running their
  // default action.
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
  handle_ = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);  // -1 is kNoNativeHandle
  // Without a descriptor, the signals are unblocked so they still end the process as before.
  if (handle_ == kNoNativeHandle) pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

TTerminationSignal::~TTerminationSignal() {
  if (handle_ != kNoNativeHandle) close(Descriptor(handle_));
}

bool TTerminationSignal::Take() {
  bool arrived = false;
  signalfd_siginfo info{};
  // Reads until the non-blocking descriptor is empty, so several queued signals count as one
  // arrival.
  while (handle_ != kNoNativeHandle &&
         read(Descriptor(handle_), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    arrived = true;
  }
  return arrived;
}

}  // namespace orlimbex
