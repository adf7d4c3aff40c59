/*
 * Checks how TPrivateProfile reads settings files: case-insensitive sections and keys, trimming
 * and quotes, and integer parsing. Missing files, keys and unreadable values fall back to the
 * given default. GetTickCount and NowAsDays from the clock are checked last. Each test writes a
 * temporary file named after the process id and removes it afterwards.
 */
#include "platform/PrivateProfile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "platform/Clock.h"
#include "platform/Process.h"

namespace orlimbex {
namespace {

class PrivateProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs of the test program from sharing a file.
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
  // Spaces around the key and the value are trimmed.
  EXPECT_TRUE(profile.ReadBool("debugger", "IMITATOR", false));
  // The first of the two rate entries wins.
  EXPECT_EQ(profile.ReadInteger("DEBUGGER", "rate", -1), -250);
  // Surrounding quotes are removed and the spaces inside them kept.
  EXPECT_EQ(profile.ReadString("debugger", "name", ""), " quoted ");
  EXPECT_FALSE(profile.ReadBool("server", "imitator", true));
  // A key before any section belongs to no section.
  EXPECT_EQ(profile.ReadInteger("server", "orphan", 9), 9);
}

TEST_F(PrivateProfileTest, UnreadableIntegersAndMissingFilesGiveTheDefault) {
  // Trailing letters, a $ prefix, an empty value and a number too large for an integer all give
  // the default; a leading + is accepted.
  Write("[s]\na=12x\nb=$10\nc=\nd=99999999999\ne=+4\n");
  TPrivateProfile profile(fileName_);
  for (const char* key : {"a", "b", "c", "d", "missing"}) {
    EXPECT_EQ(profile.ReadInteger("s", key, -1), -1) << key;
  }
  EXPECT_EQ(profile.ReadInteger("s", "e", -1), 4);

  TPrivateProfile absent(fileName_ + ".none");
  EXPECT_FALSE(absent.Exists());
  // A missing file gives every read its default.
  EXPECT_TRUE(absent.ReadBool("s", "a", true));
}

// A settings file is read whole or not at all: a directory in its place, or a file past the
// 4 MiB bound (even one whose first lines are good settings), reads like a missing file.
TEST_F(PrivateProfileTest, OnlyARegularFileWithinTheBoundIsRead) {
  constexpr std::size_t kBound = 4 * 1024 * 1024;
  const std::string settings = "[s]\r\na=1\r\n;";
  // padded(n) keeps the settings at the front and fills the text to exactly n bytes.
  const auto padded = [&](std::size_t size) {
    return settings + std::string(size - settings.size(), 'x');
  };
  struct Case {
    const char* what;
    bool directory;
    std::string content;
    bool read;
  };
  const Case cases[] = {
      {"exactly at the bound", false, padded(kBound), true},
      {"one byte over the bound", false, padded(kBound + 1), false},
      {"a directory", true, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.directory) {
      ASSERT_TRUE(std::filesystem::create_directory(fileName_));
    } else {
      Write(c.content);
    }
    const TPrivateProfile profile(fileName_);
    EXPECT_EQ(profile.Exists(), c.read);
    EXPECT_EQ(profile.ReadInteger("s", "a", -1), c.read ? 1 : -1);
    std::error_code ignored;
    std::filesystem::remove(fileName_, ignored);
  }
}

TEST(ClockTest, TickCountAdvancesAndNowIsToday) {
  const uint32_t before = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Unsigned subtraction gives the elapsed count even if the tick counter wrapped; only 15 of the
  // 20 ms slept are required.
  EXPECT_GE(static_cast<uint32_t>(GetTickCount() - before), 15u);
  // 2020-01-01 .. 2200-01-01
  EXPECT_GT(NowAsDays(), 43831.0);
  EXPECT_LT(NowAsDays(), 109575.0);
}

}  // namespace
}  // namespace orlimbex
