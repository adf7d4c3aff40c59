#include "platform/TcpClientSocket.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

// The lean windows.h leaves out the old winsock.h, so Windows Sockets 2 can follow it.
#include "platform/win32/WindowsApi.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace orlimbex {

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsLeft(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

SOCKET Socket(TNativeHandle handle) {
  return static_cast<SOCKET>(handle);
}

// Windows Sockets is started once for the whole process, on the first connect, and left running
// until the process ends: sockets come and go every polling cycle, and the library counts its
// starts, so the echo's own start and clean-up around each ping never stop it under us.
bool SocketsStarted() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

timeval Timeval(int64_t milliseconds) {
  timeval limit{};
  limit.tv_sec = static_cast<long>(milliseconds / 1000);
  limit.tv_usec = static_cast<long>((milliseconds % 1000) * 1000);
  return limit;
}

// Waits in short slices until the non-blocking connect on `s` is settled: true once connected,
// false when refused, failed, past the deadline or stopped.
bool AwaitConnect(SOCKET s, Clock::time_point deadline, const TStopToken& stop) {
  for (;;) {
    const int64_t left = MsLeft(deadline);
    if (left <= 0 || stop.Stopped()) return false;
    // A refused or failed connect shows in the except set, never as writable.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval slice = Timeval(std::min<int64_t>(left, kStopPollMs));
    const int ready = select(0, nullptr, &writable, &failed, &slice);
    if (ready == 0) continue;
    if (ready == SOCKET_ERROR || FD_ISSET(s, &failed)) return false;
    int error = 0;
    int length = sizeof(error);
    return getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) == 0 &&
           error == 0;
  }
}

// One non-blocking connect attempt that waits until the deadline or the stop; the socket on
// success, INVALID_SOCKET otherwise.
SOCKET ConnectOne(const addrinfo& address, Clock::time_point deadline, const TStopToken& stop) {
  const SOCKET s = socket(address.ai_family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  // Nothing the process starts should hold the connection open.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  u_long nonBlocking = 1;
  bool connected = ioctlsocket(s, FIONBIO, &nonBlocking) == 0;
  if (connected && connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0)
    connected = WSAGetLastError() == WSAEWOULDBLOCK && AwaitConnect(s, deadline, stop);
  nonBlocking = 0;
  if (connected && ioctlsocket(s, FIONBIO, &nonBlocking) == 0) return s;
  closesocket(s);
  return INVALID_SOCKET;
}

}  // namespace

TTcpClientSocket::~TTcpClientSocket() {
  Close();
}

bool TTcpClientSocket::Connect(const std::string& host, int32_t port, uint32_t timeoutMs,
                               const TStopToken& stop) {
  Close();
  if (host.empty() || port < 0 || port > 65535 || !SocketsStarted()) return false;
  // Windows Sockets 1.1 knows IPv4 only, and so do the device addresses.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  SOCKET s = INVALID_SOCKET;
  for (const addrinfo* address = found; address != nullptr && s == INVALID_SOCKET;
       address = address->ai_next) {
    if (MsLeft(deadline) <= 0) break;
    s = ConnectOne(*address, deadline, stop);
  }
  freeaddrinfo(found);
  if (s == INVALID_SOCKET) return false;
  // A peer that stops reading must not hold a blocking send for ever.
  const DWORD limit = timeoutMs;
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof(limit));
  handle_ = static_cast<TNativeHandle>(s);
  return true;
}

void TTcpClientSocket::Close() {
  if (!Connected()) return;
  closesocket(Socket(handle_));
  handle_ = kNoNativeHandle;
}

int32_t TTcpClientSocket::Available() const {
  if (!Connected()) return -1;
  u_long count = 0;
  if (ioctlsocket(Socket(handle_), FIONREAD, &count) != 0) return -1;
  return static_cast<int32_t>(std::min<u_long>(count, INT32_MAX));
}

void TTcpClientSocket::WaitForData(int timeoutMs) const {
  if (timeoutMs <= 0) return;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (Connected()) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Socket(handle_), &readable);
    timeval limit = Timeval(timeoutMs);
    const int ready = select(0, &readable, nullptr, nullptr, &limit);
    // Readable with nothing to read is an end of stream or an error, which stays "readable":
    // sleep the rest of the period instead of spinning on it.
    if (ready > 0 && Available() > 0) return;
  }
  std::this_thread::sleep_until(deadline);
}

int32_t TTcpClientSocket::Receive(char* buffer, std::size_t size) {
  if (!Connected()) return -1;
  const int count =
      recv(Socket(handle_), buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
  return count == SOCKET_ERROR ? -1 : count;
}

int32_t TTcpClientSocket::Send(std::string_view data) {
  if (!Connected()) return -1;
  // Windows has no signal for a closed peer: the send just fails.
  const int count = send(Socket(handle_), data.data(),
                         static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX)), 0);
  return count == SOCKET_ERROR ? -1 : count;
}

}  // namespace orlimbex
