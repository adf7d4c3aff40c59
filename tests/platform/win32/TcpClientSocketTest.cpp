// The Windows TCP client against peers of the test's own on loopback. Time bounds are generous:
// only the waits the socket promises to make are checked closely, from below.
#include "platform/TcpClientSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/SocketsUse.h"
#include "platform/win32/WindowsApi.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace orlimbex {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A loopback socket on a free port: listening with the given queue length, or only bound, so
// that connects to it are refused.
class TLoopbackPeer {
 public:
  explicit TLoopbackPeer(bool listening, int backlog = 1) {
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address_);
    if (listener_ == INVALID_SOCKET ||
        bind(listener_, reinterpret_cast<sockaddr*>(&address_), length) != 0 ||
        (listening && listen(listener_, backlog) != 0) ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address_), &length) != 0)
      address_.sin_port = 0;
  }
  ~TLoopbackPeer() {
    for (SOCKET s : others_)
      closesocket(s);
    if (accepted_ != INVALID_SOCKET) closesocket(accepted_);
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
  }
  TLoopbackPeer(const TLoopbackPeer&) = delete;
  TLoopbackPeer& operator=(const TLoopbackPeer&) = delete;

  int32_t Port() const { return ntohs(address_.sin_port); }

  // Takes the next connection as the one the other calls use; false when none came in 5 s.
  bool Accept() {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener_, &ready);
    timeval limit{5, 0};
    if (select(0, &ready, nullptr, nullptr, &limit) != 1) return false;
    if (accepted_ != INVALID_SOCKET) others_.push_back(accepted_);
    accepted_ = accept(listener_, nullptr, nullptr);
    return accepted_ != INVALID_SOCKET;
  }
  bool Send(const std::string& bytes) const {
    return send(accepted_, bytes.data(), static_cast<int>(bytes.size()), 0) ==
           static_cast<int>(bytes.size());
  }
  // Whatever has come within 5 s, at most `size` bytes; "<closed>" at the end of the stream.
  std::string Receive(std::size_t size) const {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(accepted_, &ready);
    timeval limit{5, 0};
    if (select(0, &ready, nullptr, nullptr, &limit) != 1) return "<nothing>";
    std::string bytes(size, '\0');
    const int count = recv(accepted_, bytes.data(), static_cast<int>(size), 0);
    if (count <= 0) return count == 0 ? "<closed>" : "<error>";
    bytes.resize(static_cast<std::size_t>(count));
    return bytes;
  }
  void CloseConnection() {
    closesocket(accepted_);
    accepted_ = INVALID_SOCKET;
  }
  // Fills the accept queue with connects of its own until one more goes unanswered; false when
  // the system answers them all the same (real Windows refuses beyond a full queue instead).
  bool FillQueue() {
    for (int i = 0; i < 4; ++i) {
      const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      others_.push_back(s);
      u_long nonBlocking = 1;
      ioctlsocket(s, FIONBIO, &nonBlocking);
      if (connect(s, reinterpret_cast<sockaddr*>(&address_), sizeof(address_)) == 0) continue;
      fd_set writable;
      fd_set failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      timeval limit{0, 300000};
      if (select(0, nullptr, &writable, &failed, &limit) == 0) return true;
    }
    return false;
  }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET accepted_ = INVALID_SOCKET;
  std::vector<SOCKET> others_;
  sockaddr_in address_{};
};

class TcpClientSocketTest : public ::testing::Test {
 protected:
  // A client connected to `peer_`, whose side is accepted.
  void Connect() {
    ASSERT_NE(peer_.Port(), 0);
    ASSERT_TRUE(client_.Connect("127.0.0.1", peer_.Port(), 5000));
    ASSERT_TRUE(client_.Connected());
    ASSERT_TRUE(peer_.Accept());
  }

  TSocketsUse sockets_;  // the peers need it before the client under test starts it
  TLoopbackPeer peer_{true};
  TTcpClientSocket client_;
};

TEST_F(TcpClientSocketTest, BytesGoBothWays) {
  Connect();
  EXPECT_EQ(client_.Send(":010300000002FA\r\n"), 17);
  EXPECT_EQ(peer_.Receive(100), ":010300000002FA\r\n");
  ASSERT_TRUE(peer_.Send(std::string(":0103\0\x80\xFF\r\n", 10)));
  client_.WaitForData(5000);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the rest of the segment
  EXPECT_EQ(client_.Available(), 10);
  char buffer[64];
  // A short buffer takes what fits; the rest stays for the next receive.
  ASSERT_EQ(client_.Receive(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), ":010");
  EXPECT_EQ(client_.Available(), 6);
  ASSERT_EQ(client_.Receive(buffer, sizeof(buffer)), 6);
  EXPECT_EQ(std::string(buffer, 6), std::string("3\0\x80\xFF\r\n", 6));
  EXPECT_EQ(client_.Available(), 0);
}

// The lookup is the system's: where it knows no "localhost" (wine in a bare root without
// /etc/hosts), there is nothing of the client's to test.
bool SystemKnowsLocalhost() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo("localhost", nullptr, &hints, &found) != 0) return false;
  freeaddrinfo(found);
  return true;
}

TEST_F(TcpClientSocketTest, NamesAreLookedUp) {
  ASSERT_NE(peer_.Port(), 0);
  if (!SystemKnowsLocalhost()) GTEST_SKIP() << "this system cannot look up \"localhost\"";
  EXPECT_TRUE(client_.Connect("localhost", peer_.Port(), 5000));
  EXPECT_TRUE(peer_.Accept());
}

TEST_F(TcpClientSocketTest, ConnectingAgainClosesTheEarlierConnection) {
  Connect();
  ASSERT_TRUE(client_.Connect("127.0.0.1", peer_.Port(), 5000));
  EXPECT_EQ(peer_.Receive(10), "<closed>");
  ASSERT_TRUE(peer_.Accept());
  EXPECT_EQ(client_.Send("x"), 1);
  EXPECT_EQ(peer_.Receive(10), "x");
}

TEST_F(TcpClientSocketTest, WaitWithNothingComingLastsItsTime) {
  Connect();
  const Clock::time_point start = Clock::now();
  client_.WaitForData(300);
  EXPECT_GE(MsSince(start), 300 - 20);
  EXPECT_EQ(client_.Available(), 0);
}

TEST_F(TcpClientSocketTest, WaitEndsWhenBytesArrive) {
  Connect();
  std::thread sender([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    peer_.Send("late");
  });
  const Clock::time_point start = Clock::now();
  client_.WaitForData(20000);
  const int64_t elapsed = MsSince(start);
  sender.join();
  EXPECT_LT(elapsed, 15000);
  EXPECT_GT(client_.Available(), 0);
}

// A closed peer leaves the socket readable for ever; callers that poll the count must still
// wait between looks.
TEST_F(TcpClientSocketTest, ClosedPeerDoesNotEndTheWaitEarly) {
  Connect();
  peer_.CloseConnection();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const Clock::time_point start = Clock::now();
  client_.WaitForData(300);
  EXPECT_GE(MsSince(start), 300 - 20);
  EXPECT_EQ(client_.Available(), 0);
  char buffer[8];
  EXPECT_EQ(client_.Receive(buffer, sizeof(buffer)), 0);
}

TEST_F(TcpClientSocketTest, SendToAPeerThatWentAwayFails) {
  Connect();
  peer_.CloseConnection();
  // The first send may still be taken by the local stack; the reset it provokes fails the next.
  int32_t result = 0;
  for (int i = 0; i < 50 && result >= 0; ++i) {
    result = client_.Send(":010300000001FB\r\n");
    if (result >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(result, -1);
}

// A peer that never reads fills both buffers; the blocking send must then give up after the
// connect's time-out instead of hanging.
TEST_F(TcpClientSocketTest, SendToAPeerThatDoesNotReadGivesUp) {
  ASSERT_TRUE(client_.Connect("127.0.0.1", peer_.Port(), 500));
  ASSERT_TRUE(peer_.Accept());
  const std::string block(64 * 1024, 'x');
  int32_t result = 0;
  for (int i = 0; i < 4096 && result >= 0; ++i)
    result = client_.Send(block);
  EXPECT_EQ(result, -1);
}

TEST(TcpClientSocketStateTest, WithoutAConnectionEverythingFails) {
  TTcpClientSocket client;
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.Available(), -1);
  char buffer[8];
  EXPECT_EQ(client.Receive(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(client.Send("x"), -1);
  const Clock::time_point start = Clock::now();
  client.WaitForData(100);
  EXPECT_GE(MsSince(start), 100 - 20);  // a caller polling the count must not spin
  client.Close();
  EXPECT_FALSE(client.Connected());
}

TEST(TcpClientSocketStateTest, UnusableTargetsFailAtOnce) {
  const TSocketsUse sockets;
  TLoopbackPeer peer(true);
  ASSERT_NE(peer.Port(), 0);
  const struct {
    const char* what;
    std::string host;
    int32_t port;
  } cases[] = {
      {"no host", "", peer.Port()},
      {"negative port", "127.0.0.1", -1},
      {"port beyond 16 bits", "127.0.0.1", 65536 + peer.Port()},
      {"name nobody has", "no-such-host.invalid", peer.Port()},
      {"no address", "127.0.0.256", peer.Port()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTcpClientSocket client;
    EXPECT_FALSE(client.Connect(c.host, c.port, 5000));
    EXPECT_FALSE(client.Connected());
  }
}

TEST(TcpClientSocketStateTest, RefusedConnectFailsFast) {
  const TSocketsUse sockets;
  TLoopbackPeer deaf(false);
  ASSERT_NE(deaf.Port(), 0);
  TTcpClientSocket client;
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(client.Connect("127.0.0.1", deaf.Port(), 30000));
  EXPECT_LT(MsSince(start), 10000);  // refused, far within the time-out
  EXPECT_FALSE(client.Connected());
}

// A listener whose accept queue is full drops new connection requests, the way a host that does
// not answer looks to the client: the connect gives up after its time-out, or at the stop.
class TcpConnectWithoutAnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(full_.Port(), 0);
    if (!full_.FillQueue()) GTEST_SKIP() << "this system answers connects beyond a full queue";
  }

  TSocketsUse sockets_;  // the peers need it before the client under test starts it
  TLoopbackPeer full_{true, 0};
  TTcpClientSocket client_;
};

TEST_F(TcpConnectWithoutAnswerTest, EndsAfterTheTimeOut) {
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(client_.Connect("127.0.0.1", full_.Port(), 1000));
  const int64_t elapsed = MsSince(start);
  EXPECT_GE(elapsed, 1000 - 20);
  EXPECT_LT(elapsed, 20000);
  EXPECT_FALSE(client_.Connected());
}

TEST_F(TcpConnectWithoutAnswerTest, EndsAtTheStop) {
  TStopSignal signal;
  std::atomic<bool> ownFlag{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ownFlag = true;
    signal.WakeAll();
  });
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(client_.Connect("127.0.0.1", full_.Port(), 60000, TStopToken(&signal, &ownFlag)));
  const int64_t elapsed = MsSince(start);
  stopper.join();
  EXPECT_GE(elapsed, 300 - 20);
  EXPECT_LT(elapsed, 30000);
}

}  // namespace
}  // namespace orlimbex
