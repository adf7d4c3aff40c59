#include "platform/WindowHandle.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "platform/Process.h"
#include "platform/linux/Descriptor.h"

namespace orlimbex {

namespace {

constexpr std::size_t kMessageSize = 12;
// How many numbers from the preferred one an endpoint tries before giving up.
constexpr uint32_t kBindAttempts = 4096;

// The socket address bytes of a window: a NUL, then "quorvantis-hwnd-" and H in decimal.
std::string WindowAddress(uint32_t handle) {
  return std::string(1, '\0') + "quorvantis-hwnd-" + std::to_string(handle);
}

// The address length counts the leading NUL and the text only: abstract names are compared
// over exactly that length, so a trailing NUL would make a different window.
socklen_t FillAddress(uint32_t handle, sockaddr_un& address) {
  const std::string name = WindowAddress(handle);
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
}

int OpenSocket() {
  return socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

void PutLittleEndian(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetLittleEndian(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// Any local process may send to an abstract address, and a close message ends the driver: only
// this process's own user may post to its window. The system vouches for the sender's user.
bool FromOwnUser(const msghdr& header) {
  if ((header.msg_flags & MSG_CTRUNC) != 0) return false;
  for (const cmsghdr* part = CMSG_FIRSTHDR(&header); part != nullptr;
       part = CMSG_NXTHDR(const_cast<msghdr*>(&header), const_cast<cmsghdr*>(part))) {
    if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_CREDENTIALS) continue;
    ucred sender{};
    std::memcpy(&sender, CMSG_DATA(part), sizeof sender);
    return sender.uid == geteuid();
  }
  return false;
}

}  // namespace

bool IsWindow(uint32_t handle) {
  if (handle == 0) return false;
  const int fd = OpenSocket();
  if (fd < 0) return false;
  sockaddr_un address{};
  const socklen_t length = FillAddress(handle, address);
  const bool exists = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  close(fd);
  return exists;
}

bool PostMessage(uint32_t handle, uint32_t message, uint32_t wParam, uint32_t lParam) {
  if (handle == 0) return false;
  const int fd = OpenSocket();
  if (fd < 0) return false;
  uint8_t datagram[kMessageSize];
  PutLittleEndian(datagram, message);
  PutLittleEndian(datagram + 4, wParam);
  PutLittleEndian(datagram + 8, lParam);
  sockaddr_un address{};
  const socklen_t length = FillAddress(handle, address);
  const ssize_t sent = sendto(fd, datagram, sizeof(datagram), MSG_DONTWAIT | MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), length);
  close(fd);
  return sent == static_cast<ssize_t>(sizeof(datagram));
}

TWindowEndpoint::TWindowEndpoint(uint32_t handle) {
  if (handle != 0) {
    TryBind(handle);
    return;
  }
  uint32_t candidate = GetCurrentProcessId();
  for (uint32_t attempt = 0; attempt < kBindAttempts; ++attempt, ++candidate) {
    if (candidate == 0) ++candidate;  // after wrapping round
    if (TryBind(candidate)) return;
  }
}

TWindowEndpoint::~TWindowEndpoint() {
  // Closing the only socket bound to an abstract address frees the address at once.
  if (Bound()) close(Descriptor(native_));
}

bool TWindowEndpoint::TryBind(uint32_t handle) {
  const int fd = OpenSocket();
  if (fd < 0) return false;
  // Before the bind, so that every datagram that can arrive carries its sender's user.
  const int passCredentials = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &passCredentials, sizeof passCredentials) != 0) {
    close(fd);
    return false;
  }
  sockaddr_un address{};
  const socklen_t length = FillAddress(handle, address);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd);
    return false;
  }
  native_ = fd;
  handle_ = handle;
  return true;
}

bool TWindowEndpoint::Receive(uint32_t& message, uint32_t& wParam, uint32_t& lParam) {
  if (!Bound()) return false;
  for (;;) {
    // One byte more than a message so that a longer datagram shows as too long.
    uint8_t datagram[kMessageSize + 1];
    iovec bytes{datagram, sizeof(datagram)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr header{};
    header.msg_iov = &bytes;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof(control);
    const ssize_t length = recvmsg(Descriptor(native_), &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (length < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (length != static_cast<ssize_t>(kMessageSize) || !FromOwnUser(header)) continue;
    message = GetLittleEndian(datagram);
    wParam = GetLittleEndian(datagram + 4);
    lParam = GetLittleEndian(datagram + 8);
    return true;
  }
}

bool TWindowEndpoint::Wait(int timeoutMs) {
  if (!Bound()) return false;
  pollfd watch{Descriptor(native_), POLLIN, 0};
  for (;;) {
    const int ready = poll(&watch, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (ready < 0 && errno == EINTR) continue;  // a signal; the caller's deadline is near enough
    return ready > 0 && (watch.revents & POLLIN) != 0;
  }
}

}  // namespace orlimbex
