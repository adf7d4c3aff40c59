// The waits of a polling thread end the moment the driver stops, or the thread is told to end,
// instead of running their course. A wait's own length is far beyond the test's bound, so a
// wait that is not woken fails the test instead of passing late.
#include "base/StopSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

namespace orlimbex {
namespace {

constexpr uint32_t kLongSleepMs = 60000;
// Generous: a woken wait ends within milliseconds, even on a busy machine.
constexpr auto kEndBound = std::chrono::seconds(10);
// Lets a sleeper that has said it is about to wait get into its wait.
constexpr auto kSettle = std::chrono::milliseconds(100);

TEST(StopSignalTest, AStopEndsALongSleep) {
  enum class Stop { Raise, OwnFlagAndWake };
  struct Case {
    const char* what;
    Stop how;
    bool beforeTheSleep;
  };
  const Case cases[] = {
      {"the signal raised during the sleep", Stop::Raise, false},
      {"the thread's own flag set and the waits woken", Stop::OwnFlagAndWake, false},
      {"the signal raised before the sleep", Stop::Raise, true},
      {"the thread's own flag set before the sleep", Stop::OwnFlagAndWake, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TStopSignal signal;
    std::atomic<bool> ownFlag{false};
    const TStopToken token(&signal, &ownFlag);
    const auto stop = [&] {
      if (c.how == Stop::Raise) {
        signal.Raise();
      } else {
        ownFlag = true;
        signal.WakeAll();
      }
    };
    if (c.beforeTheSleep) stop();
    std::atomic<bool> sleeping{false};
    auto sleeper = std::async(std::launch::async, [&] {
      sleeping = true;
      return token.Sleep(kLongSleepMs);
    });
    if (!c.beforeTheSleep) {
      while (!sleeping)
        std::this_thread::yield();
      std::this_thread::sleep_for(kSettle);
      stop();
    }
    EXPECT_EQ(sleeper.wait_for(kEndBound), std::future_status::ready);
    EXPECT_FALSE(sleeper.get());  // false: ended by the stop, not by its time
    EXPECT_TRUE(token.Stopped());
  }
}

TEST(StopSignalTest, ASleepThatNoStopEndsRunsItsTime) {
  constexpr uint32_t kShortSleepMs = 20;
  TStopSignal signal;
  std::atomic<bool> ownFlag{false};
  EXPECT_TRUE(TStopToken(&signal, &ownFlag).Sleep(kShortSleepMs));
  // A token without a signal (tools, single exchanges) never stops.
  EXPECT_TRUE(TStopToken().Sleep(kShortSleepMs));
  EXPECT_FALSE(TStopToken().Stopped());
}

}  // namespace
}  // namespace orlimbex
