#include "platform/PrivateProfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/Clock.h"
#include "tests/support/AddressSpaceLimit.h"

namespace orlimbex {
namespace {

class PrivateProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fileName_ = "/tmp/orlimbex-profile-" + std::to_string(getpid()) + ".ini";
  }
  void TearDown() override { std::remove(fileName_.c_str()); }
  void Write(const std::string& content) { std::ofstream(fileName_, std::ios::binary) << content; }
  std::string fileName_;
};

TEST_F(PrivateProfileTest, SectionsAndKeysIgnoreLetterCaseAndFirstEntryWins) {
  Write(
      "; comment\r\n"
      "orphan=1\r\n"
      "[Debugger]\r\n"
      "  Imitator = 1 \r\n"
      "rate=-250\r\n"
      "rate=7\r\n"
      "name=\" quoted \"\r\n"
      "[server]\r\n"
      "imitator=0\r\n");
  TPrivateProfile profile(fileName_);
  EXPECT_TRUE(profile.Exists());
  EXPECT_TRUE(profile.ReadBool("debugger", "IMITATOR", false));
  EXPECT_EQ(profile.ReadInteger("DEBUGGER", "rate", -1), -250);
  EXPECT_EQ(profile.ReadString("debugger", "name", ""), " quoted ");
  EXPECT_FALSE(profile.ReadBool("server", "imitator", true));
  EXPECT_EQ(profile.ReadInteger("server", "orphan", 9), 9);
}

TEST_F(PrivateProfileTest, UnreadableIntegersAndMissingFilesGiveTheDefault) {
  Write("[s]\na=12x\nb=$10\nc=\nd=99999999999\ne=+4\n");
  TPrivateProfile profile(fileName_);
  for (const char* key : {"a", "b", "c", "d", "missing"}) {
    EXPECT_EQ(profile.ReadInteger("s", key, -1), -1) << key;
  }
  EXPECT_EQ(profile.ReadInteger("s", "e", -1), 4);

  TPrivateProfile absent(fileName_ + ".none");
  EXPECT_FALSE(absent.Exists());
  EXPECT_TRUE(absent.ReadBool("s", "a", true));
}

// The buffer follows the file's size, not the 4 MiB read at most.
TEST_F(PrivateProfileTest, ReadingASmallFileTakesLittleMemory) {
  if (!test::kAddressSpaceCanBeLimited) GTEST_SKIP() << "the sanitizer needs the address space";
  Write("[debugger]\r\nrate=250\r\n");
  constexpr std::size_t kHeadroom = 2 * 1024 * 1024;
  EXPECT_TRUE(test::SucceedsWithinAddressSpace(kHeadroom, [this] {
    const TPrivateProfile profile(fileName_);
    return profile.ReadInteger("debugger", "rate", -1) == 250;
  }));
}

TEST(ClockTest, TickCountAdvancesAndNowIsToday) {
  const uint32_t before = GetTickCount();
  usleep(20000);
  EXPECT_GE(static_cast<uint32_t>(GetTickCount() - before), 15u);
  // 2020-01-01 .. 2200-01-01
  EXPECT_GT(NowAsDays(), 43831.0);
  EXPECT_LT(NowAsDays(), 109575.0);
}

}  // namespace
}  // namespace orlimbex
