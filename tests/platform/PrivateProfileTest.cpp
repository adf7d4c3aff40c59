#include "platform/PrivateProfile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/Clock.h"
#include "platform/Process.h"

namespace orlimbex {
namespace {

class PrivateProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = "orlimbex-profile-" + std::to_string(GetCurrentProcessId()) + ".ini";
    fileName_ = (std::filesystem::temp_directory_path() / name).string();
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

TEST(ClockTest, TickCountAdvancesAndNowIsToday) {
  const uint32_t before = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(static_cast<uint32_t>(GetTickCount() - before), 15u);
  // 2020-01-01 .. 2200-01-01
  EXPECT_GT(NowAsDays(), 43831.0);
  EXPECT_LT(NowAsDays(), 109575.0);
}

}  // namespace
}  // namespace orlimbex
