/*
 * Opens an IPv4 TCP client connection bounded by a time limit and a stop token, then receives from
 * it, sends on it and waits for its data. Connect resolves the host and tries each resolved
 * address in turn with a non-blocking connect. It polls that connect in slices no longer than
 * kStopPollMs so a stop is noticed, then switches the socket back to blocking and sets a send
 * timeout. Receive and Send retry on EINTR and return -1 on other errors or when nothing is
 * connected. Connect first closes any earlier socket.
 */
#include "platform/TcpClientSocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/linux/Descriptor.h"

namespace orlimbex {

namespace {

using Clock = std::chrono::steady_clock;

// Zero or negative once the deadline has passed, which every caller treats as expired.
int64_t MsLeft(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

// One non-blocking connect attempt that waits until the deadline or the stop; the socket on
// success, -1 otherwise.
int ConnectOne(const addrinfo& address, Clock::time_point deadline, const TStopToken& stop) {
  const int fd = socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // On EINTR the connection still completes in the background, so it is waited for just like
  // EINPROGRESS.
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      close(fd);
      return -1;
    }
    for (;;) {
      const int64_t left = MsLeft(deadline);
      if (left <= 0 || stop.Stopped()) {
        close(fd);
        return -1;
      }
      pollfd watch{fd, POLLOUT, 0};
      // With, say, 2500 ms left, each wait lasts at most kStopPollMs, and then the deadline and
      // the stop token are checked again.
      const int ready = poll(&watch, 1, static_cast<int>(std::min<int64_t>(left, kStopPollMs)));
      if ((ready < 0 && errno == EINTR) || ready == 0) continue;
      if (ready < 0) {
        close(fd);
        return -1;
      }
      break;
    }
    int error = 0;
    socklen_t length = sizeof(error);
    // Writability only says the attempt ended; SO_ERROR tells whether it succeeded.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      close(fd);
      return -1;
    }
  }
  // Receive and Send expect blocking calls, so the non-blocking flag used for the timed connect is
  // removed.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TTcpClientSocket::~TTcpClientSocket() {
  Close();
}

bool TTcpClientSocket::Connect(const std::string& host, int32_t port, uint32_t timeoutMs,
                               const TStopToken& stop) {
  Close();
  if (host.empty() || port < 0 || port > 65535) return false;
  // Windows Sockets 1.1 knows IPv4 only, and so do the device addresses.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  // One deadline for all addresses: timeoutMs bounds the whole Connect, not each attempt.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int fd = -1;
  for (const addrinfo* address = found; address != nullptr && fd < 0; address = address->ai_next) {
    if (MsLeft(deadline) <= 0) break;
    fd = ConnectOne(*address, deadline, stop);
  }
  freeaddrinfo(found);
  if (fd < 0) return false;
  // A peer that stops reading must not hold a blocking send for ever.
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(timeoutMs / 1000);
  limit.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  handle_ = fd;
  return true;
}

void TTcpClientSocket::Close() {
  if (!Connected()) return;
  close(Descriptor(handle_));
  handle_ = kNoNativeHandle;
}

int32_t TTcpClientSocket::Available() const {
  if (!Connected()) return -1;
  int count = 0;
  // FIONREAD gives the bytes already queued for reading, without consuming them.
  if (ioctl(Descriptor(handle_), FIONREAD, &count) != 0) return -1;
  return count;
}

void TTcpClientSocket::WaitForData(int timeoutMs) const {
  if (timeoutMs <= 0) return;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (Connected()) {
    pollfd watch{Descriptor(handle_), POLLIN, 0};
    int ready;
    do {
      const int64_t left = MsLeft(deadline);
      if (left <= 0) return;
      // After EINTR the poll restarts with only the time still left.
      ready = poll(&watch, 1, static_cast<int>(left));
    } while (ready < 0 && errno == EINTR);
    // Readable with nothing to read is an end of stream or an error, which stays "readable":
    // sleep the rest of the period instead of spinning on it.
    if (ready > 0 && Available() > 0) return;
  }
  std::this_thread::sleep_until(deadline);
}

int32_t TTcpClientSocket::Receive(char* buffer, std::size_t size) {
  if (!Connected()) return -1;
  for (;;) {
    const ssize_t count = recv(Descriptor(handle_), buffer, size, 0);
    // Zero means the peer closed the stream and is returned as is.
    if (count >= 0) return static_cast<int32_t>(count);
    if (errno != EINTR) return -1;
  }
}

int32_t TTcpClientSocket::Send(std::string_view data) {
  if (!Connected()) return -1;
  for (;;) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error, and so -1, instead of a SIGPIPE that
    // would end the process.
    const ssize_t count = send(Descriptor(handle_), data.data(), data.size(), MSG_NOSIGNAL);
    if (count >= 0) return static_cast<int32_t>(count);
    if (errno != EINTR) return -1;
  }
}

}  // namespace orlimbex
