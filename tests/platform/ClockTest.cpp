/*
 * Checks that TPreciseTimers sets the process timer slack to 1000 ns while any instance lives, and
 * restores the earlier value once the outermost one ends.
 */
#include "platform/Clock.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>

namespace orlimbex {
namespace {

long TimerSlack() {
  return prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL);
}

TEST(PreciseTimersTest, TightensTheSlackOnlyWhileItLives) {
  const long before = TimerSlack();
  if (before <= 1000) GTEST_SKIP() << "this process already runs with a slack of " << before;
  {
    const TPreciseTimers precise;
    EXPECT_EQ(TimerSlack(), 1000);
    {
      const TPreciseTimers nested;
      EXPECT_EQ(TimerSlack(), 1000);
    }
    EXPECT_EQ(TimerSlack(), 1000);
  }
  EXPECT_EQ(TimerSlack(), before);
}

}  // namespace
}  // namespace orlimbex
