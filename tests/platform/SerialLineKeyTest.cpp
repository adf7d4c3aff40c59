// The one name each system gives a serial line, whatever spelling a device list uses: it decides
// which devices share a polling thread and its open port.
#include <gtest/gtest.h>

#include "platform/SerialPort.h"

namespace orlimbex {
namespace {

TEST(SerialLineKeyTest, SpellingsOfOneLineGiveOneName) {
  const struct {
    const char* what;
    const char* name;
    const char* linuxLine;
    const char* windowsLine;
  } cases[] = {
      {"COM port", "COM1", "COM1", "COM1"},
      {"lower case", "com1", "COM1", "COM1"},
      {"device namespace", "\\\\.\\COM1", "COM1", "COM1"},
      {"device namespace, lower case", "\\\\.\\com12", "COM12", "COM12"},
      {"highest COM port", "COM255", "COM255", "COM255"},
      {"beyond the highest", "COM256", "COM256", "COM256"},
      {"leading zero", "COM01", "COM01", "COM01"},
      {"COM1's Linux device", "/dev/ttyS0", "COM1", "/DEV/TTYS0"},
      {"COM255's Linux device", "/dev/ttyS254", "COM255", "/DEV/TTYS254"},
      {"Linux device beyond COM255", "/dev/ttyS255", "/dev/ttyS255", "/DEV/TTYS255"},
      {"Linux device with a leading zero", "/dev/ttyS01", "/dev/ttyS01", "/DEV/TTYS01"},
      {"Linux device without a number", "/dev/ttyS", "/dev/ttyS", "/DEV/TTYS"},
      {"other device path", "/dev/ttyUSB7", "/dev/ttyUSB7", "/DEV/TTYUSB7"},
      {"other Windows device", "\\\\.\\CNCA0", "CNCA0", "CNCA0"},
      {"other Windows device, lower case", "\\\\.\\cnca0", "cnca0", "CNCA0"},
      {"no name", "", "", ""},
  };
  // SCOPED_TRACE labels any failure with the case's name, since every case runs through the same
  // assertion.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef _WIN32
    EXPECT_EQ(SerialLineKey(c.name), c.windowsLine);
#else
    EXPECT_EQ(SerialLineKey(c.name), c.linuxLine);
#endif
  }
}

}  // namespace
}  // namespace orlimbex
