// How much memory reading a settings file takes, seen in a child process whose address space is
// limited (Linux only: the child is forked).
#include <gtest/gtest.h>

#include <string>

#include "platform/PrivateProfile.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/TempDirectory.h"

namespace orlimbex {
namespace {

// The buffer follows the file's size, not the 4 MiB read at most.
TEST(PrivateProfileMemoryTest, ReadingASmallFileTakesLittleMemory) {
  if (!test::kAddressSpaceCanBeLimited) GTEST_SKIP() << "the sanitizer needs the address space";
  const test::TTempDirectory directory("orlimbex-profile");
  ASSERT_FALSE(directory.Path().empty());
  const std::string fileName = directory.Write("settings.ini", "[debugger]\r\nrate=250\r\n");
  constexpr std::size_t kHeadroom = 2 * 1024 * 1024;
  EXPECT_TRUE(test::SucceedsWithinAddressSpace(kHeadroom, [&fileName] {
    const TPrivateProfile profile(fileName);
    return profile.ReadInteger("debugger", "rate", -1) == 250;
  }));
}

}  // namespace
}  // namespace orlimbex
