// The far ends of a line and a TCP connection that a test writes any bytes into, for replies no
// well-behaved device would give (cut, run on, or followed by noise), and a port nothing answers.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace orlimbex::test {

// A pseudo-terminal of the test's own: the connection opens Path() like a port, the test writes
// into the other side. The port takes any line settings a real port driver may take. Writes
// never block: a line nobody reads any more must not hold up the test's writer.
class TPseudoTerminal {
 public:
  TPseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      char name[128] = {};
      if (ptsname_r(master_, name, sizeof(name)) == 0) path_ = name;
    }
  }
  ~TPseudoTerminal() {
    if (master_ >= 0) close(master_);
  }
  TPseudoTerminal(const TPseudoTerminal&) = delete;
  TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;

  const std::string& Path() const { return path_; }
  bool Write(std::string_view bytes) const {
    return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

 private:
  int master_ = -1;
  std::string path_;
};

// A TCP socket bound to a free loopback port, listening for one connection or not at all; -1
// when none could be made. `port` is the port it got.
inline int BindLoopback(bool listening, int& port) {
  port = 0;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (listening && listen(fd, 1) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A bound socket that does not listen: connects to it are refused at once.
class TDeafPort {
 public:
  TDeafPort() : fd_(BindLoopback(false, port_)) {}
  ~TDeafPort() {
    if (fd_ >= 0) close(fd_);
  }
  TDeafPort(const TDeafPort&) = delete;
  TDeafPort& operator=(const TDeafPort&) = delete;
  int Port() const { return port_; }

 private:
  int port_ = 0;
  int fd_ = -1;
};

// A loopback listener that takes one connection; Accept() once the client has connected.
class TRawTcpPeer {
 public:
  TRawTcpPeer() : listener_(BindLoopback(true, port_)) {}
  ~TRawTcpPeer() {
    if (peer_ >= 0) close(peer_);
    if (listener_ >= 0) close(listener_);
  }
  TRawTcpPeer(const TRawTcpPeer&) = delete;
  TRawTcpPeer& operator=(const TRawTcpPeer&) = delete;

  int Port() const { return port_; }
  int Descriptor() const { return peer_; }
  // Waits up to ten seconds for the client's connection. Every write then goes out at once as a
  // segment of its own (TCP_NODELAY), so a test decides how a reply is split.
  bool Accept() {
    pollfd watch{listener_, POLLIN, 0};
    if (poll(&watch, 1, 10000) != 1) return false;
    peer_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int on = 1;
    return peer_ >= 0 && setsockopt(peer_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0;
  }
  bool Write(std::string_view bytes) const {
    return send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

 private:
  int port_ = 0;
  int listener_ = -1;
  int peer_ = -1;
};

}  // namespace orlimbex::test
