/*
 * Tests the stop watchdog, which is given an end function, a last step and a bound on how long a
 * stop may take. Past that bound, while armed, it prints a notice, runs the last step and ends the
 * process with kExitStopOverran. When destroyed within the bound, armed or not, it calls neither.
 */
#include "shell/StopWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace orlimbex {
namespace {

// _Exit ends the process without running destructors or exit handlers, as a hung stop would
// require.
void EndAtOnce(int exitCode) {
  std::_Exit(exitCode);
}

// -1 means that RecordEnd was never called.
std::atomic<int> endedWith{-1};
void RecordEnd(int exitCode) {
  endedWith = exitCode;
}

TEST(StopWatchdogDeathTest, PastItsBoundItSaysSoRunsItsLastStepAndEndsTheProcess) {
  // The watchdog runs a thread of its own, so the death test re-executes the program rather than
  // forking a process that already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TStopWatchdog watchdog(
            &EndAtOnce, [] { std::fputs("last step\n", stderr); }, std::chrono::milliseconds(100));
        watchdog.Arm();
        std::this_thread::sleep_for(std::chrono::minutes(1));  // a stop that hangs
      },
      ::testing::ExitedWithCode(TStopWatchdog::kExitStopOverran),
      "Orlimbex: the stop did not end within 100 ms; the process ends now with exit code "
      "101\\slast step");
}

// A bound of 20 seconds is far longer than the scope lasts, so the watchdog is always destroyed in
// time.
TEST(StopWatchdogTest, AStopThatEndsInTimeIsLeftAlone) {
  const struct {
    const char* what;
    bool armed;
  } cases[] = {{"armed", true}, {"never armed", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    endedWith = -1;
    std::atomic<int> lastSteps{0};
    {
      TStopWatchdog watchdog(
          &RecordEnd, [&lastSteps] { ++lastSteps; }, std::chrono::seconds(20));
      if (c.armed) watchdog.Arm();
    }
    EXPECT_EQ(endedWith, -1);
    EXPECT_EQ(lastSteps, 0);
  }
}

}  // namespace
}  // namespace orlimbex
