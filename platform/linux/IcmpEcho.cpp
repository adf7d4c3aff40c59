/*
 * Sends one ICMP echo request to a dotted IPv4 address and waits for the matching reply, timing
 * the round trip on the steady clock. The constructor tries a raw socket and otherwise falls back
 * to an ICMP datagram socket. Send builds the request with a fresh identifier and the next
 * sequence number, checksums it, sends it, then polls in short slices until a reply matches, the
 * deadline passes or the stop token fires.
 */
#include "platform/IcmpEcho.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/linux/Descriptor.h"

namespace orlimbex {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kEchoRequest = 8;
constexpr std::size_t kIcmpHeaderSize = 8;

// The Internet checksum: big-endian 16-bit words summed with end-around carry, then inverted; an
// odd last byte counts as the high half of a word. Example: bytes 08 00 00 00 sum to 0x0800,
// giving 0xF7FF.
uint16_t Checksum(const uint8_t* data, std::size_t size) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    sum += static_cast<uint32_t>(data[i]) << 8 | data[i + 1];
  if (size % 2 != 0) sum += static_cast<uint32_t>(data[size - 1]) << 8;
  while (sum >> 16 != 0)
    sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

uint16_t GetBigEndian16(const uint8_t* in) {
  return static_cast<uint16_t>(in[0] << 8 | in[1]);
}

void PutBigEndian16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

// Raw sockets see every echo reply that reaches the host, so each echo object carries an
// identifier of its own: threads of this process and other ping programs then never take each
// other's replies.
uint16_t NextIdentifier() {
  static std::atomic<uint32_t> counter{0};
  const uint32_t serial = counter.fetch_add(1);
  // Mixes the process id with a serial that grows on every call; only the low 16 bits are kept.
  return static_cast<uint16_t>((static_cast<uint32_t>(getpid()) * 31u + serial * 7919u) & 0xFFFF);
}

std::string DottedDecimal(in_addr address) {
  const uint32_t value = ntohl(address.s_addr);
  return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
         std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

}  // namespace

TIcmpEcho::TIcmpEcho() {
  // Raw sockets need privilege; without one the ICMP datagram socket is tried, and raw_ records
  // which kind is held, since only the raw kind hands over the IP header and other programs'
  // replies.
  int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  raw_ = fd >= 0;
  if (!raw_) fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  handle_ = fd;  // a failed socket's -1 is kNoNativeHandle
}

TIcmpEcho::~TIcmpEcho() {
  if (IsOpen()) close(Descriptor(handle_));
}

bool TIcmpEcho::Send(std::string_view address, std::size_t dataSize, uint32_t timeoutMs,
                     uint32_t& roundTripMs, std::string& replySource, const TStopToken& stop) {
  if (!IsOpen()) return false;
  const int fd = Descriptor(handle_);
  const std::string text(address);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  // Only dotted IPv4 text is accepted; no name lookup happens here.
  if (inet_aton(text.c_str(), &target.sin_addr) == 0) return false;

  // The datagram socket's identifier is its local port, which the kernel writes over ours and
  // uses to deliver only our replies; on a raw socket we match it ourselves.
  const uint16_t identifier = NextIdentifier();
  // The sequence number ties a reply to this request, so a late reply to an earlier Send of this
  // object is skipped.
  const uint16_t sequence = ++sequence_;
  std::vector<uint8_t> request(kIcmpHeaderSize + dataSize);
  request[0] = kEchoRequest;
  PutBigEndian16(&request[4], identifier);
  PutBigEndian16(&request[6], sequence);
  for (std::size_t i = 0; i < dataSize; ++i)
    request[kIcmpHeaderSize + i] = static_cast<uint8_t>('a' + i % 23);
  // The checksum field is still zero while the sum is taken, as the algorithm requires.
  PutBigEndian16(&request[2], Checksum(request.data(), request.size()));

  const Clock::time_point sent = Clock::now();
  const Clock::time_point deadline = sent + std::chrono::milliseconds(timeoutMs);
  ssize_t count;
  do {
    count = sendto(fd, request.data(), request.size(), 0,
                   reinterpret_cast<const sockaddr*>(&target), sizeof(target));
  } while (count < 0 && errno == EINTR);
  // A short or failed send ends the attempt.
  if (count != static_cast<ssize_t>(request.size())) return false;

  uint8_t reply[1500];
  for (;;) {
    const int64_t left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || stop.Stopped()) return false;
    pollfd watch{fd, POLLIN, 0};
    // Waits in slices of at most kStopPollMs, so a stop is seen between waits even under a long
    // timeout.
    const int ready = poll(&watch, 1, static_cast<int>(std::min<int64_t>(left, kStopPollMs)));
    // An interrupted or empty poll goes round again to recheck the deadline and the stop token.
    if ((ready < 0 && errno == EINTR) || ready == 0) continue;
    if (ready < 0) return false;
    sockaddr_in source{};
    socklen_t sourceLength = sizeof(source);
    count =
        recvfrom(fd, reply, sizeof(reply), 0, reinterpret_cast<sockaddr*>(&source), &sourceLength);
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    const Clock::time_point received = Clock::now();
    std::size_t offset = 0;
    if (raw_) {
      // A raw socket hands over the IP header too.
      if (count < 1) continue;
      // The header length nibble counts 32-bit words: a first byte of 0x45 gives a 20-byte header.
      offset = static_cast<std::size_t>(reply[0] & 0x0F) * 4;
    }
    if (static_cast<std::size_t>(count) < offset + kIcmpHeaderSize) continue;
    const uint8_t* icmp = reply + offset;
    // Only an echo reply (type 0, code 0) is taken; other ICMP traffic is skipped.
    if (icmp[0] != kEchoReply || icmp[1] != 0) continue;
    if (GetBigEndian16(icmp + 6) != sequence) continue;
    if (raw_ && GetBigEndian16(icmp + 4) != identifier) continue;
    roundTripMs = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(received - sent).count());
    replySource = DottedDecimal(source.sin_addr);
    return true;
  }
}

}  // namespace orlimbex
