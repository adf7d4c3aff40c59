// How reads end: the frame-end rules as pure functions, then both transports reading replies no
// well-behaved device gives, from a peer the test writes into byte by byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/StopSignal.h"
#include "description/DevicePropertyList.h"
#include "kernel/TerminalDataClass.h"
#include "tests/support/RawPeers.h"
#include "transport/QVTCPConnection.h"
#include "transport/RS232Connection.h"
#include "transport/ReplyEnd.h"

namespace orlimbex {
namespace {

using test::TPseudoTerminal;
using test::TRawTcpPeer;

// A read reply of two registers, 0x1234 and 0x5678, with its LRC.
const std::string kReply = ":01030412345678E4\r\n";

struct TEndCase {
  const char* what;
  std::string data;
  bool serialEnd;  // HoldsFrameEnd
  bool tcpEnd;     // EndsWithCrLf
};

TEST(ReplyEndTest, WhereAReadMayStopEarly) {
  const std::vector<TEndCase> cases = {
      {"whole frame", kReply, true, true},
      {"frame without its CR LF", ":01030412345678E4", false, false},
      {"frame without its LF", ":01030412345678E4\r", false, false},
      {"LF alone", ":01030412345678E4\n", false, false},
      {"noise before the frame", "\x7f\xff:0103\r\n", true, true},
      {"stray bytes after the frame", kReply + "\x01", false, false},
      {"CR LF without a frame start", "0103\r\n", false, true},
      {"lone CR LF", "\r\n", false, true},
      {"colon and CR LF only", ":\r\n", true, true},
      {"nothing", "", false, false},
  };
  for (const TEndCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HoldsFrameEnd(c.data), c.serialEnd);
    EXPECT_EQ(EndsWithCrLf(c.data), c.tcpEnd);
  }
}

TEST(ReplyEndTest, OnlyTheWordFrameChoosesTheFrameEnd) {
  const std::vector<std::pair<std::string, TReplyEnd>> cases = {
      {"frame", TReplyEnd::Frame},     {"FRAME", TReplyEnd::Frame},  {" Frame ", TReplyEnd::Frame},
      {"silence", TReplyEnd::Silence}, {"", TReplyEnd::Silence},     {"frames", TReplyEnd::Silence},
      {"1", TReplyEnd::Silence},       {"crlf", TReplyEnd::Silence},
  };
  for (const auto& [value, mode] : cases) {
    EXPECT_EQ(ReplyEndFromSetting(value), mode) << "'" << value << "'";
  }
  EXPECT_EQ(ReplyEndName(TReplyEnd::Frame), "frame");
  EXPECT_EQ(ReplyEndName(TReplyEnd::Silence), "silence");
}

// One connection of either kind, opened on a peer the test writes into.
class TRawLink {
 public:
  TRawLink(bool serial, TReplyEnd mode) {
    TDevicePropertyList properties;
    properties.SetValue("ICMPOnConnect", "FALSE", kPropertyKindBoolean);
    properties.SetValue("TimeOut", "2000", kPropertyKindInteger);
    if (serial) {
      line_ = std::make_unique<TPseudoTerminal>();
      properties.SetValue("RS232Port", line_->Path(), kPropertyKindText);
      properties.SetValue("RS232BaudRate", "115200", kPropertyKindList);
      Connection = std::make_unique<TRS232_Connection>(properties);
    } else {
      tcp_ = std::make_unique<TRawTcpPeer>();
      properties.SetValue("DeviceIPAddress", "127.0.0.1", kPropertyKindText);
      properties.SetValue("IPPort", std::to_string(tcp_->Port()), kPropertyKindInteger);
      Connection = std::make_unique<TQVTCPConnection>(properties);
    }
    Connection->UseReplyEnd(mode);
    Connection->WatchStop(TStopToken(&Stop, &never_));
    TTerminalDataClass log;
    opened_ = Connection->Open(&log) && (line_ || tcp_->Accept());
    EXPECT_TRUE(opened_) << log.GetText();
  }

  bool Write(std::string_view bytes) const {
    return line_ ? line_->Write(bytes) : tcp_->Write(bytes);
  }
  std::string Read() const {
    std::string data;
    Connection->Read(2000, data, nullptr);
    return data;
  }

  TStopSignal Stop;
  std::unique_ptr<TQuorvantisConnection> Connection;

 private:
  std::atomic<bool> never_{false};
  std::unique_ptr<TPseudoTerminal> line_;
  std::unique_ptr<TRawTcpPeer> tcp_;
  bool opened_ = false;
};

struct TRawCase {
  bool serial;
  TReplyEnd mode;
};

class RawReplyTest : public ::testing::TestWithParam<TRawCase> {};

INSTANTIATE_TEST_SUITE_P(Transports, RawReplyTest,
                         ::testing::Values(TRawCase{false, TReplyEnd::Silence},
                                           TRawCase{false, TReplyEnd::Frame},
                                           TRawCase{true, TReplyEnd::Silence},
                                           TRawCase{true, TReplyEnd::Frame}),
                         [](const auto& info) {
                           return std::string(info.param.serial ? "Serial" : "Tcp") +
                                  (info.param.mode == TReplyEnd::Frame ? "Frame" : "Silence");
                         });

// Whatever does not end a frame at the end of what arrived falls back to the silence rule and
// reads exactly as before: everything that came, the stray bytes included.
TEST_P(RawReplyTest, BytesThatDoNotEndAFrameAreReadAsTheSilenceRuleReadsThem) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"reply cut before its CR LF", ":01030412345678E4"},
      {"stray bytes after the frame", kReply + "\x55\xAA"},
      {"CR LF but no frame start", "garbage\r\n"},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    TRawLink link(GetParam().serial, GetParam().mode);
    ASSERT_TRUE(link.Write(bytes));
    EXPECT_EQ(link.Read(), bytes);
  }
}

// The peer goes on talking, one byte every few milliseconds (never a silence), from the moment
// the frame has been taken off the line: the frame end returns the frame alone, the silence
// rule reads on into the noise.
TEST(SerialReplyEndTest, FrameEndReturnsTheFrameWhileTheLineGoesOnTalking) {
  for (const TReplyEnd mode : {TReplyEnd::Frame, TReplyEnd::Silence}) {
    SCOPED_TRACE(std::string(ReplyEndName(mode)));
    TPseudoTerminal line;
    TDevicePropertyList properties;
    properties.SetValue("RS232Port", line.Path(), kPropertyKindText);
    TRS232_Connection connection(properties);
    connection.UseReplyEnd(mode);
    ASSERT_TRUE(connection.Open(nullptr));
    // A second descriptor on the port shows when the reader has taken the frame.
    const int watcher = open(line.Path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(watcher, 0);
    ASSERT_TRUE(line.Write(kReply));
    std::atomic<bool> done{false};
    std::thread talker([&] {
      // The frame reaches the port's queue a moment after the write; once there, it leaves
      // when the reader takes it (a reader that took it first leaves the wait to its bound).
      const auto waitWhile = [&](auto condition, std::chrono::milliseconds bound) {
        const auto end = std::chrono::steady_clock::now() + bound;
        int waiting = 0;
        while (!done && std::chrono::steady_clock::now() < end &&
               ioctl(watcher, FIONREAD, &waiting) == 0 && condition(waiting))
          std::this_thread::sleep_for(std::chrono::microseconds(200));
      };
      waitWhile([](int waiting) { return waiting == 0; }, std::chrono::milliseconds(50));
      waitWhile([](int waiting) { return waiting > 0; }, std::chrono::milliseconds(5000));
      for (int i = 0; i < 300 && !done; ++i) {
        line.Write("~");
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
    });
    std::string reply;
    connection.Read(2000, reply, nullptr);
    done = true;
    talker.join();
    close(watcher);
    if (mode == TReplyEnd::Frame) {
      EXPECT_EQ(reply, kReply);
    } else {
      EXPECT_EQ(reply.substr(0, kReply.size()), kReply);
    }
  }
}

// A line that never falls silent must neither hold the polling thread nor grow a reply without
// end: the read gives up at its size bound, or at once when the driver stops.
TEST(SerialReplyEndTest, ALineThatNeverFallsSilentEndsTheReadAtItsBoundOrAtAStop) {
  struct TCase {
    const char* what;
    bool stop;
  };
  for (const TCase& c : {TCase{"size bound", false}, TCase{"stop", true}}) {
    SCOPED_TRACE(c.what);
    TPseudoTerminal line;
    TDevicePropertyList properties;
    properties.SetValue("RS232Port", line.Path(), kPropertyKindText);
    TRS232_Connection connection(properties);
    TStopSignal stop;
    std::atomic<bool> never{false};
    connection.WatchStop(TStopToken(&stop, &never));
    ASSERT_TRUE(connection.Open(nullptr));
    std::atomic<bool> done{false};
    // 20 s of noise at most, so that a read that never ends fails the test instead of hanging it.
    std::thread babbler([&] {
      const std::string noise(c.stop ? 8 : 64, 'x');
      for (int i = 0; i < 10000 && !done; ++i) {
        line.Write(noise);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    std::thread stopper([&] {
      if (!c.stop) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stop.Raise();
    });
    std::string reply;
    connection.Read(2000, reply, nullptr);
    done = true;
    stopper.join();
    babbler.join();
    if (c.stop) {
      EXPECT_GT(reply.size(), 0u);
      EXPECT_LT(reply.size(), 8u * 1024u);
    } else {
      EXPECT_GE(reply.size(), 8u * 1024u);
      EXPECT_LT(reply.size(), 16u * 1024u);
    }
  }
}

// Waits up to `bound` until `condition` holds; whether it did. It spins rather than sleeping or
// yielding (which hands the processor to whatever else is runnable for a whole time slice), so
// that what the condition waits for is acted on within microseconds.
template <typename Condition>
bool SpinUntil(Condition condition, std::chrono::seconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
  }
  return true;
}

constexpr auto kQueueBound = std::chrono::seconds(5);

// A stray CR LF on the line just before the frame (noise, a device's leftover) must not end a
// read that waits for a frame's end: the stray bytes come back with the frame. The frame is
// written the moment the reader has taken the CR LF, well inside the silence that would end the
// read; a machine stalled past that silence gives the CR LF alone, and the round is repeated.
TEST(SerialReplyEndTest, AStrayCrLfBeforeTheFrameDoesNotEndTheRead) {
  constexpr int kRounds = 5;
  const std::string stray = "\r\n";
  TPseudoTerminal line;
  TDevicePropertyList properties;
  properties.SetValue("RS232Port", line.Path(), kPropertyKindText);
  properties.SetValue("RS232BaudRate", "115200", kPropertyKindList);
  TRS232_Connection connection(properties);
  connection.UseReplyEnd(TReplyEnd::Frame);
  ASSERT_TRUE(connection.Open(nullptr));
  // A second descriptor on the port shows what waits in its queue.
  const int watcher = open(line.Path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(watcher, 0);
  const auto queued = [watcher] {
    int waiting = 0;
    return ioctl(watcher, FIONREAD, &waiting) == 0 ? waiting : -1;
  };

  bool joined = false;
  for (int round = 0; round < kRounds && !joined; ++round) {
    ASSERT_TRUE(line.Write(stray));
    ASSERT_TRUE(SpinUntil([&] { return queued() == static_cast<int>(stray.size()); }, kQueueBound));
    std::thread writer([&] {
      if (SpinUntil([&] { return queued() == 0; }, kQueueBound)) line.Write(kReply);
    });
    std::string reply;
    connection.Read(2000, reply, nullptr);
    writer.join();
    joined = reply == stray + kReply;
    if (joined) break;
    // Only a frame that came after the silence may be left for the next read.
    ASSERT_EQ(reply, stray);
    std::string late;
    connection.Read(2000, late, nullptr);
    ASSERT_EQ(late, kReply);
  }
  close(watcher);
  EXPECT_TRUE(joined) << "every read ended at the stray CR LF";
}

// A write that a timer signal makes on the thread that armed it (the test's only thread), in the
// middle of whatever that thread is doing: the handler runs before the thread goes on.
class TWriteOnSignal {
 public:
  TWriteOnSignal() {
    struct sigaction action {};
    action.sa_handler = &Handle;
    action.sa_flags = SA_RESTART;  // a receive the signal interrupts goes on afterwards
    sigemptyset(&action.sa_mask);
    installed_ = sigaction(SIGALRM, &action, &previous_) == 0;
  }
  ~TWriteOnSignal() {
    Disarm();
    if (installed_) sigaction(SIGALRM, &previous_, nullptr);
  }
  TWriteOnSignal(const TWriteOnSignal&) = delete;
  TWriteOnSignal& operator=(const TWriteOnSignal&) = delete;

  // Writes `bytes` to `fd` after `delay`, and notes what `watched` held waiting then.
  bool Arm(int fd, std::string_view bytes, const TTcpClientSocket& watched,
           std::chrono::microseconds delay) {
    fd_ = fd;
    bytes_ = bytes;
    watched_ = &watched;
    written_ = 0;
    waitingThen_ = -1;
    itimerval timer{};
    timer.it_value.tv_usec = static_cast<suseconds_t>(delay.count());
    return installed_ && setitimer(ITIMER_REAL, &timer, nullptr) == 0;
  }
  void Disarm() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
  }
  bool Written() const { return written_ != 0; }
  // What the watched socket held when the write was made.
  int WaitingThen() const { return waitingThen_; }

 private:
  static void Handle(int) {
    const int savedErrno = errno;
    waitingThen_ = watched_->Available();
    written_ = send(fd_, bytes_.data(), bytes_.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes_.size());
    errno = savedErrno;
  }

  static inline int fd_ = -1;
  static inline std::string_view bytes_;
  static inline const TTcpClientSocket* watched_ = nullptr;
  static inline volatile std::sig_atomic_t written_ = 0;
  static inline volatile std::sig_atomic_t waitingThen_ = -1;
  bool installed_ = false;
  struct sigaction previous_ {};
};

// A reply that arrives in two segments, the second while the read gathers after the first, is
// returned whole, not cut to either half. The first half waits in the socket before the read;
// the second is sent from a signal on the reading thread a fraction of a millisecond into the
// read, so it is queued before the read looks again, however busy the machine. A signal that
// came before the read's first receive (the halves then taken together) proves nothing, and the
// round is repeated.
TEST(TcpReplyEndTest, AReplyInTwoSegmentsIsJoined) {
  constexpr int kRounds = 20;
  constexpr auto kIntoTheRead = std::chrono::microseconds(300);  // of a 1 ms gathering time
  constexpr std::size_t kFirstSegment = 11;  // ":0103041234", then "5678E4" CR LF
  const std::string first = kReply.substr(0, kFirstSegment);
  const std::string second = kReply.substr(kFirstSegment);
  int undecided = 0;
  for (const TReplyEnd mode : {TReplyEnd::Silence, TReplyEnd::Frame}) {
    SCOPED_TRACE(std::string(ReplyEndName(mode)));
    TRawTcpPeer peer;
    TDevicePropertyList properties;
    properties.SetValue("ICMPOnConnect", "FALSE", kPropertyKindBoolean);
    properties.SetValue("TimeOut", "2000", kPropertyKindInteger);
    properties.SetValue("DeviceIPAddress", "127.0.0.1", kPropertyKindText);
    properties.SetValue("IPPort", std::to_string(peer.Port()), kPropertyKindInteger);
    TQVTCPConnection connection(properties);
    connection.UseReplyEnd(mode);
    ASSERT_TRUE(connection.Open(nullptr));
    ASSERT_TRUE(peer.Accept());
    const TTcpClientSocket& socket = *connection.Client;

    bool split = false;
    for (int round = 0; round < kRounds && !split; ++round) {
      ASSERT_TRUE(peer.Write(first));
      ASSERT_TRUE(SpinUntil(
          [&] { return socket.Available() == static_cast<int32_t>(first.size()); }, kQueueBound));
      TWriteOnSignal secondHalf;
      ASSERT_TRUE(secondHalf.Arm(peer.Descriptor(), second, socket, kIntoTheRead));
      std::string reply;
      connection.Read(2000, reply, nullptr);
      secondHalf.Disarm();
      ASSERT_TRUE(secondHalf.Written());
      split = secondHalf.WaitingThen() == 0;  // the read had taken the first half alone
      EXPECT_EQ(reply, kReply) << (split ? "the halves were not joined" : "taken together");
    }
    if (!split) ++undecided;
  }
  if (undecided > 0) GTEST_SKIP() << "the second half always came before the read's first receive";
}

}  // namespace
}  // namespace orlimbex
