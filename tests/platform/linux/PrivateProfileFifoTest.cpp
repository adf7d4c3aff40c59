// A FIFO where the settings file should be must not hold up start-up: nothing writes into it,
// so opening it to read would wait for ever (Linux only: the FIFO is made with mkfifo).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/PrivateProfile.h"
#include "tests/support/TempDirectory.h"

namespace orlimbex {
namespace {

// Far longer than reading a settings file takes, however busy the machine.
constexpr auto kReadBound = std::chrono::seconds(20);

TEST(PrivateProfileFifoTest, AFifoReadsLikeAMissingFileWithoutBlocking) {
  const test::TTempDirectory directory("orlimbex-profile");
  ASSERT_FALSE(directory.Path().empty());
  const std::string fileName = directory.Path() + "/Orlimbex.ini";
  ASSERT_EQ(mkfifo(fileName.c_str(), 0600), 0);

  auto reading = std::async(std::launch::async, [&fileName] {
    const TPrivateProfile profile(fileName);
    return std::make_pair(profile.Exists(), profile.ReadInteger("server", "gap", -1));
  });
  const bool ended = reading.wait_for(kReadBound) == std::future_status::ready;
  if (!ended) {
    // A reader stuck in its open is let go by a writer that opens and closes at once.
    const int writer = open(fileName.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) close(writer);
  }
  const auto [exists, gap] = reading.get();
  EXPECT_TRUE(ended) << "reading the settings waited on the FIFO";
  EXPECT_FALSE(exists);
  EXPECT_EQ(gap, -1);
}

}  // namespace
}  // namespace orlimbex
