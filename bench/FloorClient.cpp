// The least a Modbus-ASCII master has to do for the driver's polling cycle: only the system
// calls one request needs, against devsim. The whole-process benchmark runs it beside the driver
// to tell what the platform charges from what the driver adds. The request frames are built
// once, before anything is timed; nothing in the measured loop is the driver's code.
//   bench_floor tcp HOST PORT MODE SECONDS
//   bench_floor serial PATH BAUD MODE SECONDS
// MODE says where a reply ends: `silence` as the driver's default rules (a serial reply after
// 35 ms without a byte; a TCP read takes the first bytes, sleeps 1 ms and looks once more),
// `frame` as soon as the bytes end with CR LF. A cycle is five reads of 10 holding registers
// (starts 0, 10, 20, 30, 40) from unit 1; over TCP each cycle connects and closes, a serial
// port stays open. After a one-second warm-up the program runs SECONDS and prints
// "REQUESTS WALL_SECONDS CPU_SECONDS" (its own CPU time). A reply that is empty or does not end
// with CR LF is a failure; when most replies fail it says so and exits with 1.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "modbus/ModbusFrame.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kUnit = 1;
constexpr uint16_t kReadHoldingRegisters = 3;
constexpr int32_t kRegistersPerRead = 10;
constexpr int kReadsPerCycle = 5;
// The driver's default device time-out: how long a request waits for its first byte.
constexpr int kFirstByteTimeoutMs = 1000;
// The serial line's default end of a reply: one empty read of the port's time-outs.
constexpr int kSerialSilenceMs = 35;
// The TCP read's default gathering time after the first bytes.
constexpr auto kTcpGathering = std::chrono::milliseconds(1);
// As the driver's exchanges run: timers fire within a microsecond.
constexpr unsigned long kTimerSlackNs = 1000;
constexpr std::size_t kReceiveSize = 4096;
// Longer than any pause inside a reply at the slowest speed offered.
constexpr int kQuietBeforeStartMs = 200;

enum class TReplyEnd { Silence, Frame };

struct TCounts {
  long Requests = 0;
  long Failures = 0;
};

bool EndsWithCrLf(std::string_view reply) {
  return reply.size() >= 2 && reply.substr(reply.size() - 2) == "\r\n";
}

void CountReply(std::string_view reply, TCounts& counts) {
  ++counts.Requests;
  if (!EndsWithCrLf(reply)) ++counts.Failures;
}

// 1 readable, 0 nothing within `timeoutMs`, -1 failure.
int WaitReadable(int fd, int timeoutMs) {
  pollfd watch{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&watch, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready;
}

// Appends what one receive brings (recv(2) without waiting on a socket, read(2) on the
// non-blocking port); false on an end of stream, an error or nothing there.
bool ReceiveInto(int fd, bool isSocket, std::string& reply) {
  std::array<char, kReceiveSize> buffer;
  const ssize_t count = isSocket ? recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT)
                                 : read(fd, buffer.data(), buffer.size());
  if (count <= 0) return false;
  reply.append(buffer.data(), static_cast<std::size_t>(count));
  return true;
}

// The first bytes that come within the time-out; empty when none came.
std::string FirstBytes(int fd, bool isSocket) {
  std::string reply;
  if (WaitReadable(fd, kFirstByteTimeoutMs) > 0) ReceiveInto(fd, isSocket, reply);
  return reply;
}

// Receives until the bytes end with CR LF: the reply's end where the frame says it.
std::string FrameReply(int fd, bool isSocket) {
  std::string reply = FirstBytes(fd, isSocket);
  while (!reply.empty() && !EndsWithCrLf(reply)) {
    if (WaitReadable(fd, kFirstByteTimeoutMs) <= 0 || !ReceiveInto(fd, isSocket, reply)) break;
  }
  return reply;
}

bool WriteAll(int fd, std::string_view frame) {
  while (!frame.empty()) {
    const ssize_t count = write(fd, frame.data(), frame.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) {
      pollfd watch{fd, POLLOUT, 0};
      if (poll(&watch, 1, kFirstByteTimeoutMs) <= 0) return false;
      continue;
    }
    if (count <= 0) return false;
    frame.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

// --- TCP -----------------------------------------------------------------------------------

std::string TcpReply(int fd, TReplyEnd end) {
  if (end == TReplyEnd::Frame) return FrameReply(fd, true);
  std::string reply = FirstBytes(fd, true);
  if (reply.empty()) return reply;
  std::this_thread::sleep_for(kTcpGathering);
  ReceiveInto(fd, true, reply);
  return reply;
}

// One cycle: connect, the five requests, close. False when no connection was made.
bool TcpCycle(const addrinfo& address, const std::vector<std::string>& frames, TReplyEnd end,
              TCounts& counts) {
  const int fd = socket(address.ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    close(fd);
    return false;
  }
  for (const std::string& frame : frames) {
    const bool sent =
        send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    CountReply(sent ? TcpReply(fd, end) : std::string(), counts);
  }
  close(fd);
  return true;
}

// --- serial --------------------------------------------------------------------------------

std::string SerialReply(int fd, TReplyEnd end) {
  if (end == TReplyEnd::Frame) return FrameReply(fd, false);
  std::string reply = FirstBytes(fd, false);
  if (reply.empty()) return reply;
  while (WaitReadable(fd, kSerialSilenceMs) > 0 && ReceiveInto(fd, false, reply)) {
  }
  return reply;
}

bool SerialCycle(int fd, const std::vector<std::string>& frames, TReplyEnd end, TCounts& counts) {
  for (const std::string& frame : frames)
    CountReply(WriteAll(fd, frame) ? SerialReply(fd, end) : std::string(), counts);
  return true;
}

bool SpeedConstant(long baud, speed_t& constant) {
  static constexpr std::array<std::pair<long, speed_t>, 8> kSpeeds = {{
      {1200, B1200},
      {2400, B2400},
      {4800, B4800},
      {9600, B9600},
      {19200, B19200},
      {38400, B38400},
      {57600, B57600},
      {115200, B115200},
  }};
  for (const auto& [rate, named] : kSpeeds) {
    if (rate == baud) {
      constant = named;
      return true;
    }
  }
  return false;
}

// The port in raw mode at `speed`, non-blocking (every wait is a poll); -1 on failure.
// A reply the previous user of the line left in flight (the driver, stopped mid-exchange) would
// be read as the answer to the first request, and every reply after it would be one late: two
// requests in flight, faster than the line allows. So start on a line that has fallen quiet.
void DiscardUntilQuiet(int fd) {
  std::string stale;
  while (WaitReadable(fd, kQuietBeforeStartMs) > 0 && ReceiveInto(fd, false, stale))
    stale.clear();
  tcflush(fd, TCIOFLUSH);
}

int OpenSerial(const char* path, speed_t speed) {
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  termios terminal{};
  if (tcgetattr(fd, &terminal) == 0) {
    cfmakeraw(&terminal);
    terminal.c_cflag |= CLOCAL | CREAD;
    terminal.c_cc[VMIN] = 0;
    terminal.c_cc[VTIME] = 0;
    if (cfsetspeed(&terminal, speed) == 0 && tcsetattr(fd, TCSANOW, &terminal) == 0) {
      DiscardUntilQuiet(fd);
      return fd;
    }
  }
  close(fd);
  return -1;
}

// --- timing --------------------------------------------------------------------------------

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs cycles until `deadline`; false (and says so) when a cycle could not connect.
bool RunUntil(Clock::time_point deadline, const std::function<bool(TCounts&)>& cycle,
              TCounts& counts) {
  while (Clock::now() < deadline) {
    if (!cycle(counts)) {
      std::fputs("bench_floor: cannot connect\n", stderr);
      return false;
    }
  }
  return true;
}

// Runs cycles for a second, then for `seconds`, and prints the figures of the second part.
int Measure(const std::function<bool(TCounts&)>& cycle, int seconds) {
  TCounts counts;
  if (!RunUntil(Clock::now() + std::chrono::seconds(1), cycle, counts)) return 1;
  counts = TCounts{};
  const double cpuStart = CpuSeconds();
  const Clock::time_point start = Clock::now();
  if (!RunUntil(start + std::chrono::seconds(seconds), cycle, counts)) return 1;
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = CpuSeconds() - cpuStart;
  if (counts.Failures > 0) {
    std::fprintf(stderr, "bench_floor: %ld of %ld replies empty or without CR LF\n",
                 counts.Failures, counts.Requests);
  }
  if (counts.Requests == 0 || counts.Failures * 2 > counts.Requests) {
    std::fputs("bench_floor: most replies failed; no figures\n", stderr);
    return 1;
  }
  std::printf("%ld %.6f %.6f\n", counts.Requests, wall, cpu);
  return 0;
}

int Usage() {
  std::fputs(
      "usage: bench_floor tcp HOST PORT MODE SECONDS\n"
      "       bench_floor serial PATH BAUD MODE SECONDS\n"
      "MODE: silence or frame; BAUD: one of 1200, 2400, ... 57600, 115200\n",
      stderr);
  return 2;
}

int RunTcp(const char* host, const char* port, TReplyEnd end, int seconds,
           const std::vector<std::string>& frames) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, port, &hints, &found) != 0) {
    std::fprintf(stderr, "bench_floor: cannot resolve %s:%s\n", host, port);
    return 1;
  }
  const int result =
      Measure([&](TCounts& counts) { return TcpCycle(*found, frames, end, counts); }, seconds);
  freeaddrinfo(found);
  return result;
}

int RunSerial(const char* path, const char* baud, TReplyEnd end, int seconds,
              const std::vector<std::string>& frames) {
  speed_t speed = B0;
  if (!SpeedConstant(std::atol(baud), speed)) return Usage();
  const int fd = OpenSerial(path, speed);
  if (fd < 0) {
    std::fprintf(stderr, "bench_floor: cannot open %s at %s baud: %s\n", path, baud,
                 std::strerror(errno));
    return 1;
  }
  const int result =
      Measure([&](TCounts& counts) { return SerialCycle(fd, frames, end, counts); }, seconds);
  close(fd);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return Usage();
  const std::string transport = argv[1];
  const std::string mode = argv[4];
  const int seconds = std::atoi(argv[5]);
  if ((transport != "tcp" && transport != "serial") || (mode != "silence" && mode != "frame") ||
      seconds < 1) {
    return Usage();
  }
  const TReplyEnd end = mode == "frame" ? TReplyEnd::Frame : TReplyEnd::Silence;
  std::vector<std::string> frames;
  for (int i = 0; i < kReadsPerCycle; ++i) {
    frames.push_back(orlimbex::BuildReadFrame(kUnit, kReadHoldingRegisters, i * kRegistersPerRead,
                                              kRegistersPerRead));
  }
  prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0UL, 0UL, 0UL);
  if (transport == "tcp") return RunTcp(argv[2], argv[3], end, seconds, frames);
  return RunSerial(argv[2], argv[3], end, seconds, frames);
}
