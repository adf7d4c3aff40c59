// One ICMP echo, standing in for ICMP.DLL: a raw ICMP socket where the process may open one
// (root or CAP_NET_RAW), otherwise an unprivileged ICMP datagram socket where
// net.ipv4.ping_group_range admits the process's group.
// Windows: IcmpCreateFile/IcmpSendEcho/IcmpCloseHandle of ICMP.DLL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/StopSignal.h"
#include "platform/NativeHandle.h"

namespace orlimbex {

class TIcmpEcho {
 public:
  TIcmpEcho();  // opens the socket
  ~TIcmpEcho();
  TIcmpEcho(const TIcmpEcho&) = delete;
  TIcmpEcho& operator=(const TIcmpEcho&) = delete;

  // False when neither kind of ICMP socket could be opened (Windows: IcmpCreateFile failed).
  bool IsOpen() const { return handle_ != kNoNativeHandle; }
  // True on a raw ICMP socket (Linux only), which sees every echo reply reaching the host.
  bool IsRaw() const { return raw_; }

  // Sends one echo request with `dataSize` data bytes to the IPv4 address text (read as
  // inet_addr reads it: octal and hexadecimal parts and short forms included) and waits at most
  // timeoutMs for the reply to exactly that request, or until `stop`. On a reply: true, the
  // round trip in whole milliseconds and the reply's source as dotted decimal without leading
  // zeros. Windows cannot interrupt an echo: there a stop is seen only before the request goes
  // out, and one that comes during it waits for the reply or the time-out.
  bool Send(std::string_view address, std::size_t dataSize, uint32_t timeoutMs,
            uint32_t& roundTripMs, std::string& replySource, const TStopToken& stop = {});

 private:
  TNativeHandle handle_ = kNoNativeHandle;
  bool raw_ = false;
  uint16_t sequence_ = 0;
};

}  // namespace orlimbex
