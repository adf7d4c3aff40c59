// One ICMP echo, standing in for ICMP.DLL: a raw ICMP socket where the process may open one
// (root or CAP_NET_RAW), otherwise an unprivileged ICMP datagram socket where
// net.ipv4.ping_group_range admits the process's group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/StopSignal.h"

namespace orlimbex {

class TIcmpEcho {
 public:
  TIcmpEcho();  // opens the socket
  ~TIcmpEcho();
  TIcmpEcho(const TIcmpEcho&) = delete;
  TIcmpEcho& operator=(const TIcmpEcho&) = delete;

  // False when neither kind of ICMP socket could be opened.
  bool IsOpen() const { return fd_ >= 0; }
  bool IsRaw() const { return raw_; }

  // Sends one echo request with `dataSize` data bytes to the IPv4 address text (read as
  // inet_addr reads it: octal and hexadecimal parts and short forms included) and waits at most
  // timeoutMs for the reply to exactly that request, or until `stop`. On a reply: true, the
  // round trip in whole milliseconds and the reply's source as dotted decimal without leading
  // zeros.
  bool Send(std::string_view address, std::size_t dataSize, uint32_t timeoutMs,
            uint32_t& roundTripMs, std::string& replySource, const TStopToken& stop = {});

 private:
  int fd_ = -1;
  bool raw_ = false;
  uint16_t sequence_ = 0;
};

}  // namespace orlimbex
