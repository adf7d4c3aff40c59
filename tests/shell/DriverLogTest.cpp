// The driver's log file: lines appended with their time and process id, and a bounded size.
#include "shell/DriverLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "platform/Process.h"

namespace orlimbex {
namespace {

// Reads the whole file in binary mode, so the text is compared with no newline translation.
std::string Contents(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

class DriverLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A steady-clock count gives each run a folder of its own, so runs never write into one log.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = std::filesystem::temp_directory_path() / ("orlimbex-log-" + std::to_string(stamp));
    std::filesystem::create_directory(folder_);
    log_ = folder_ / "Orlimbex.log";
    // Points the log at the fresh folder before the test body writes anything.
    TDriverLog::UseFile(log_.string());
  }
  void TearDown() override {
    // Switches the log away from this folder before the folder and its files are removed.
    TDriverLog::UseFile("");
    std::error_code ignored;  // nothing to report to from here
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path folder_;
  std::filesystem::path log_;
};

TEST_F(DriverLogTest, LinesAreAppendedWithTimeAndProcess) {
  TDriverLog::Write("starts, version x", false);
  TDriverLog::Write("stopped", false);
  const std::string text = Contents(log_);
  // The process id sits between two spaces and brackets, between each line's time and its text.
  const std::string process = "  [" + std::to_string(GetCurrentProcessId()) + "]  ";
  const std::size_t first = text.find(process + "starts, version x\n");
  ASSERT_NE(first, std::string::npos) << text;
  // Searching from the first line's position checks that the second line comes after it.
  EXPECT_NE(text.find(process + "stopped\n", first), std::string::npos) << text;
  // Each line begins with the date: dd.mm.yyyy.
  EXPECT_EQ(text[2], '.');
  EXPECT_EQ(text[5], '.');
}

TEST_F(DriverLogTest, AFullLogMovesAsideAndANewOneStarts) {
  const std::string line(1000, 'x');
  // Enough 1000-byte lines to pass kMaxBytes by five lines, so at least one move aside has to
  // happen.
  const int lines = static_cast<int>(TDriverLog::kMaxBytes / line.size()) + 5;
  for (int i = 0; i < lines; ++i)
    TDriverLog::Write(line, false);
  // The moved-aside file keeps the log's name with ".1" appended.
  const auto kept = std::filesystem::path(log_.string() + ".1");
  ASSERT_TRUE(std::filesystem::exists(kept));
  // Neither file may grow past the limit, the kept one included.
  EXPECT_LE(std::filesystem::file_size(kept), TDriverLog::kMaxBytes);
  EXPECT_LE(std::filesystem::file_size(log_), TDriverLog::kMaxBytes);
  // Whole lines on both sides of the move.
  EXPECT_EQ(Contents(kept).back(), '\n');
  EXPECT_EQ(Contents(log_).back(), '\n');
}

}  // namespace
}  // namespace orlimbex
