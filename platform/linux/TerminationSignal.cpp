#include "platform/TerminationSignal.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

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
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
  fd_ = signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

TTerminationSignal::~TTerminationSignal() {
  if (fd_ >= 0) close(fd_);
}

bool TTerminationSignal::Take() {
  bool arrived = false;
  signalfd_siginfo info{};
  while (fd_ >= 0 && read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    arrived = true;
  }
  return arrived;
}

}  // namespace orlimbex
