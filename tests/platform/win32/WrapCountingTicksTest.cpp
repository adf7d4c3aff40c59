/*
 * Checks that TWrapCountingTicks widens a 32-bit counter that wraps into a 64-bit count: each
 * reading is placed against the latest one, so a small value after a large one adds a turn, while
 * a reading just behind the latest returns the latest count.
 */
#include "platform/win32/WrapCountingTicks.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace orlimbex {
namespace {

// One whole turn of the 32-bit counter, 2^32.
constexpr uint64_t kWrap = uint64_t{1} << 32;

TEST(WrapCountingTicksTest, CountsOnAcrossTheWrap) {
  TWrapCountingTicks ticks(0xFFFFFF00u);
  EXPECT_EQ(ticks.Extend(0xFFFFFFF0u), 0xFFFFFFF0u);
  // 0x10 is 0x20 past 0xFFFFFFF0 across the wrap, so one turn is added: kWrap + 0x10.
  EXPECT_EQ(ticks.Extend(0x00000010u), kWrap + 0x10);
  EXPECT_EQ(ticks.Extend(0x70000000u), kWrap + 0x70000000u);
  EXPECT_EQ(ticks.Extend(0xE0000000u), kWrap + 0xE0000000u);
  EXPECT_EQ(ticks.Extend(0x00000005u), 2 * kWrap + 5);
}

// A thread that read the counter before another one but arrives after it.
TEST(WrapCountingTicksTest, AnOlderReadingNeitherGoesBackNorCountsAsAWrap) {
  TWrapCountingTicks ticks(0xFFFFFFF0u);
  EXPECT_EQ(ticks.Extend(0x00000010u), kWrap + 0x10);
  // 0xFFFFFFF8 lies 0x18 behind 0x10, so the latest count is returned and no turn is added or
  // lost.
  EXPECT_EQ(ticks.Extend(0xFFFFFFF8u), kWrap + 0x10);
  EXPECT_EQ(ticks.Extend(0x00000011u), kWrap + 0x11);
}

}  // namespace
}  // namespace orlimbex
