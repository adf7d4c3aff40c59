// A serial line on Linux has one owner: a pseudo-terminal of the test's own stands for the line,
// its other side held open as devsim holds it.
#include "platform/SerialPort.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/RawPeers.h"
#include "tests/support/TempDirectory.h"

namespace orlimbex {
namespace {

// The device side of the line as a simulator keeps it: open all the time, never locked.
class SerialLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(line_.Path().empty());
    simulator_ = open(line_.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(simulator_, 0);
  }
  void TearDown() override {
    if (other_ >= 0) close(other_);
    if (simulator_ >= 0) close(simulator_);
  }

  // Whether the terminal refuses new opens by anyone but root.
  bool ExclusiveFlag() const {
    int exclusive = 0;
    return ioctl(simulator_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
  }

  test::TPseudoTerminal line_;
  int simulator_ = -1;
  int other_ = -1;  // another program's descriptor of the line, when a test opens one
};

TEST_F(SerialLineTest, ALineHeldOpenIsBusyForASecondOpenUntilItsOwnerCloses) {
  TSerialPort first;
  TSerialPort second;
  ASSERT_TRUE(first.Open(line_.Path()));
  EXPECT_FALSE(first.Busy());
  EXPECT_FALSE(second.Open(line_.Path()));
  EXPECT_TRUE(second.Busy());
  EXPECT_FALSE(second.IsOpen());

  ASSERT_TRUE(first.Close());
  // Nothing of the hold outlives the owner, though the simulator keeps the device open.
  EXPECT_FALSE(ExclusiveFlag());
  EXPECT_TRUE(second.Open(line_.Path()));
  EXPECT_FALSE(second.Busy());
  EXPECT_TRUE(second.IsOpen());
}

TEST_F(SerialLineTest, AFailedOpenIsBusyOnlyWhenAnotherProgramHoldsTheLine) {
  // Other programs hold a line with either kind of hold; root passes TIOCEXCL at open, so the
  // port must look for it after opening.
  other_ = open(line_.Path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(other_, 0);
  const struct {
    const char* what;
    std::string name;
    int lockRequest;  // the other program's flock, or 0
    bool exclusive;   // the other program's TIOCEXCL
    bool busy;
  } cases[] = {
      {"locked by another program", line_.Path(), LOCK_EX, false, true},
      {"shared lock of another program", line_.Path(), LOCK_SH, false, true},
      {"terminal made exclusive by another program", line_.Path(), 0, true, true},
      {"no such device", "/dev/orlimbex-no-such-line", 0, false, false},
      {"no port name", "LPT1", 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.lockRequest != 0) {
      ASSERT_EQ(flock(other_, c.lockRequest | LOCK_NB), 0);
    }
    if (c.exclusive) {
      ASSERT_EQ(ioctl(other_, TIOCEXCL), 0);
    }
    TSerialPort port;
    EXPECT_FALSE(port.Open(c.name));
    EXPECT_EQ(port.Busy(), c.busy);
    flock(other_, LOCK_UN);
    ioctl(other_, TIOCNXCL);
  }
}

// A link and the device it points to are one line, as a /dev/serial/by-id name and its ttyUSB.
TEST_F(SerialLineTest, ALinkIsTheLineOfTheDeviceItPointsTo) {
  test::TTempDirectory folder("orlimbex-serial-test");
  ASSERT_FALSE(folder.Path().empty());
  const std::string link = folder.Path() + "/line";
  std::filesystem::create_symlink(line_.Path(), link);
  EXPECT_EQ(SerialLineKey(link), SerialLineKey(line_.Path()));
  EXPECT_EQ(SerialLineKey(line_.Path()), line_.Path());

  TSerialPort first;
  TSerialPort second;
  ASSERT_TRUE(first.Open(link));
  EXPECT_FALSE(second.Open(line_.Path()));
  EXPECT_TRUE(second.Busy());
}

}  // namespace
}  // namespace orlimbex
