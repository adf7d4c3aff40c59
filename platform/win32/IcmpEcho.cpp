#include "platform/IcmpEcho.h"

#include <vector>

// The lean windows.h leaves out the old winsock.h, so Windows Sockets 2 can follow it.
#include "platform/win32/Handle.h"
#include "platform/win32/SocketsUse.h"

#include <winsock2.h>
#include <winternl.h>
// The echo functions need the IP helper's types declared before them.
#include <iphlpapi.h>

#include <icmpapi.h>

namespace orlimbex {

namespace {

// The system wants room after the reply for an ICMP error message and, on some versions, for
// the status block of the request.
constexpr std::size_t kIcmpErrorSize = 8;

std::string DottedDecimal(IPAddr address) {
  // The address is in network order: its first byte in memory is the first octet.
  const auto* octets = reinterpret_cast<const uint8_t*>(&address);
  return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
         std::to_string(octets[2]) + "." + std::to_string(octets[3]);
}

}  // namespace

TIcmpEcho::TIcmpEcho() {
  handle_ = AsNative(IcmpCreateFile());  // INVALID_HANDLE_VALUE is none
}

TIcmpEcho::~TIcmpEcho() {
  if (IsOpen()) IcmpCloseHandle(AsHandle(handle_));
}

bool TIcmpEcho::Send(std::string_view address, std::size_t dataSize, uint32_t timeoutMs,
                     uint32_t& roundTripMs, std::string& replySource, const TStopToken& stop) {
  // No reply can come back in no time; the system would take 0 as a time-out of its own.
  if (!IsOpen() || timeoutMs == 0 || dataSize > UINT16_MAX || stop.Stopped()) return false;
  // Each echo starts and ends its own use of Windows Sockets (version 1.1 is all it needs).
  const TSocketsUse sockets(MAKEWORD(1, 1));
  if (!sockets.Started()) return false;
  const std::string text(address);
  // The limited broadcast address is also what any text that is no address reads as.
  const IPAddr target = inet_addr(text.c_str());
  if (target == INADDR_NONE) return false;

  std::vector<char> request(dataSize);
  for (std::size_t i = 0; i < dataSize; ++i)
    request[i] = static_cast<char>('a' + i % 23);
  std::vector<char> reply(sizeof(ICMP_ECHO_REPLY) + dataSize + kIcmpErrorSize +
                          sizeof(IO_STATUS_BLOCK));
  // The system cannot be told to drop an echo, so a stop waits for this one's time-out at most.
  // Its event form cannot be cancelled either, and wine 8 faults when threads use it at once.
  const DWORD count =
      IcmpSendEcho(AsHandle(handle_), target, request.data(), static_cast<WORD>(dataSize), nullptr,
                   reply.data(), static_cast<DWORD>(reply.size()), timeoutMs);
  const auto* echo = reinterpret_cast<const ICMP_ECHO_REPLY*>(reply.data());
  if (count == 0 || echo->Status != IP_SUCCESS) return false;
  roundTripMs = echo->RoundTripTime;
  replySource = DottedDecimal(echo->Address);
  return true;
}

}  // namespace orlimbex
