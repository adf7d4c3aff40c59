// The Windows ICMP echo against loopback. Under wine the echo needs root (wine's ICMP service
// opens a raw socket); Windows itself lets every user ping.
#include "platform/IcmpEcho.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace orlimbex {
namespace {

// The echo's data size the driver uses.
constexpr std::size_t kDataSize = 32;

TEST(IcmpEchoTest, LoopbackAnswersFromItsPlainAddress) {
  TIcmpEcho echo;
  ASSERT_TRUE(echo.IsOpen());
  EXPECT_FALSE(echo.IsRaw());
  // The address is read as inet_addr reads it; the reply names the host in plain form.
  const struct {
    const char* what;
    const char* address;
  } cases[] = {
      {"plain", "127.0.0.1"},
      {"short form", "127.1"},
      {"hexadecimal part", "0x7f.0.0.1"},
      {"octal zeros", "127.000.0.01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t roundTrip = 12345;
    std::string source = "stale";
    ASSERT_TRUE(echo.Send(c.address, kDataSize, 5000, roundTrip, source));
    EXPECT_EQ(source, "127.0.0.1");
    EXPECT_LT(roundTrip, 5000u);
  }
}

TEST(IcmpEchoTest, OtherLoopbackHostsAnswerWithTheirOwnAddress) {
  TIcmpEcho echo;
  uint32_t roundTrip = 0;
  std::string source;
  ASSERT_TRUE(echo.Send("127.0.0.2", kDataSize, 5000, roundTrip, source));
  EXPECT_EQ(source, "127.0.0.2");
}

TEST(IcmpEchoTest, NoEchoWithoutAnAddressOrTime) {
  TIcmpEcho echo;
  const struct {
    const char* what;
    const char* address;
    uint32_t timeoutMs;
  } cases[] = {
      {"empty", "", 1000},
      {"words", "not an address", 1000},
      {"octet too large", "127.0.0.256", 1000},
      {"no time to wait", "127.0.0.1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t roundTrip = 0;
    std::string source = "untouched";
    EXPECT_FALSE(echo.Send(c.address, kDataSize, c.timeoutMs, roundTrip, source));
    EXPECT_EQ(source, "untouched");
  }
}

// The system cannot drop an echo once sent, so a stop seen before it is the only one that counts.
TEST(IcmpEchoTest, NoEchoOnceStopped) {
  TStopSignal signal;
  signal.Raise();
  TIcmpEcho echo;
  uint32_t roundTrip = 0;
  std::string source = "untouched";
  EXPECT_FALSE(
      echo.Send("127.0.0.1", kDataSize, 1000, roundTrip, source, TStopToken(&signal, nullptr)));
  EXPECT_EQ(source, "untouched");
  signal.Clear();
  EXPECT_TRUE(
      echo.Send("127.0.0.1", kDataSize, 5000, roundTrip, source, TStopToken(&signal, nullptr)));
}

// Polling threads ping at the same time; each must get the reply to its own request.
TEST(IcmpEchoTest, ThreadsEchoAtTheSameTime) {
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&answered, t] {
      TIcmpEcho echo;
      const std::string address = "127.0.0." + std::to_string(t + 1);
      for (int i = 0; i < 5; ++i) {
        uint32_t roundTrip = 0;
        std::string source;
        if (echo.Send(address, kDataSize, 5000, roundTrip, source) && source == address) ++answered;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(answered, 20);
}

}  // namespace
}  // namespace orlimbex
