// A blocking IPv4 TCP client, standing in for the socket component the transports use: connect,
// bytes available, receive, send, close. Socket errors come back as -1 results, never as faults.
// Windows: Windows Sockets (WSAStartup, getaddrinfo, connect, ioctlsocket with FIONREAD,
// select, recv, send, closesocket).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/StopSignal.h"
#include "platform/NativeHandle.h"

namespace orlimbex {

class TTcpClientSocket {
 public:
  TTcpClientSocket() = default;
  ~TTcpClientSocket();  // closes
  TTcpClientSocket(const TTcpClientSocket&) = delete;
  TTcpClientSocket& operator=(const TTcpClientSocket&) = delete;

  // Connects to `host` (dotted IPv4, or a name that is looked up) and `port`, trying each
  // address the name gives until one answers, `timeoutMs` has passed in all, or `stop`. The
  // socket is blocking afterwards, and a send that stalls longer than `timeoutMs` gives up. Any
  // earlier connection is closed first. Name lookup keeps the resolver's own time-outs.
  bool Connect(const std::string& host, int32_t port, uint32_t timeoutMs,
               const TStopToken& stop = {});
  bool Connected() const { return handle_ != kNoNativeHandle; }
  void Close();

  // The count of received bytes waiting to be read; -1 when it cannot be asked.
  int32_t Available() const;
  // Returns when bytes are waiting or after about timeoutMs. A peer that has closed does not end
  // the wait early, so callers polling the count do not spin.
  void WaitForData(int timeoutMs) const;
  // At most `size` bytes: the count, 0 when the peer closed, -1 on a socket error.
  int32_t Receive(char* buffer, std::size_t size);
  // The count sent, or -1 on a socket error. A closed peer gives -1, not a signal.
  int32_t Send(std::string_view data);

 private:
  TNativeHandle handle_ = kNoNativeHandle;
};

}  // namespace orlimbex
