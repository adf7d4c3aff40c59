// Reading a whole file within a bound: a file of exactly the bound is read, one byte more is
// refused, and only a regular file is opened at all.
#include "base/BoundedFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/Process.h"

namespace orlimbex {
namespace {

class BoundedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs of the suite off each other's file; nothing is created at
    // the path until a case needs it.
    const std::string name = "orlimbex-bounded-" + std::to_string(GetCurrentProcessId());
    path_ = (std::filesystem::temp_directory_path() / name).string();
  }
  void TearDown() override {
    // Errors are ignored because the loop has usually removed the path already.
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  std::string path_;
};

TEST_F(BoundedFileTest, ReadsARegularFileOfAtMostTheBound) {
  constexpr std::uintmax_t kBound = 100;
  enum class Kind { File, Directory, Nothing };
  struct Case {
    const char* what;
    Kind kind;
    std::size_t size;
    std::uintmax_t bound;
    TFileReadResult result;
  };
  // The bound is inclusive: size equal to the bound reads, one more byte is TooLarge, and a zero
  // bound still admits an empty file.
  const Case cases[] = {
      {"below the bound", Kind::File, kBound - 1, kBound, TFileReadResult::Read},
      {"exactly at the bound", Kind::File, kBound, kBound, TFileReadResult::Read},
      {"one byte over the bound", Kind::File, kBound + 1, kBound, TFileReadResult::TooLarge},
      {"empty, with a bound of nothing", Kind::File, 0, 0, TFileReadResult::Read},
      {"one byte, with a bound of nothing", Kind::File, 1, 0, TFileReadResult::TooLarge},
      {"a directory", Kind::Directory, 0, kBound, TFileReadResult::NotRegular},
      {"nothing there", Kind::Nothing, 0, kBound, TFileReadResult::Missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string content;
    for (std::size_t i = 0; i < c.size; ++i)
      content += static_cast<char>('a' + i % 26);
    // The temporary ofstream is closed at the end of this statement, so the bytes are on disk
    // before the read.
    if (c.kind == Kind::File) std::ofstream(path_, std::ios::binary) << content;
    if (c.kind == Kind::Directory) {
      ASSERT_TRUE(std::filesystem::create_directory(path_));
    }

    // Pre-filled so the check below shows that a refused read leaves the output empty, not stale.
    std::string bytes = "stale";
    EXPECT_EQ(ReadBoundedFile(path_, c.bound, bytes), c.result);
    EXPECT_EQ(bytes, c.result == TFileReadResult::Read ? content : "");
    std::error_code ignored;
    // Removing per case keeps the directory case from turning the next case's Missing into
    // NotRegular.
    std::filesystem::remove(path_, ignored);
  }
}

}  // namespace
}  // namespace orlimbex
