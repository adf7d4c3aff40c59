/*
 * Sets and reads serial speeds that have no B-constant through the termios2 ioctls; IoctlRetrying
 * repeats a call that a signal interrupted.
 */
#include "platform/linux/SerialCustomSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace orlimbex {

namespace {

int IoctlRetrying(int fd, unsigned long request, termios2* state) {
  for (;;) {
    const int result = ioctl(fd, request, state);
    if (result == 0 || errno != EINTR) return result;
  }
}

}  // namespace

bool SetCustomSerialSpeed(int fd, uint32_t rate) {
  if (rate == 0) return false;
  termios2 state{};
  if (IoctlRetrying(fd, TCGETS2, &state) != 0) return false;
  state.c_cflag &= ~static_cast<tcflag_t>(CBAUD);
  // BOTHER in the speed field makes the driver take c_ospeed and c_ispeed as plain numbers.
  state.c_cflag |= BOTHER;
  // The input speed follows the output speed when its own field is cleared.
  state.c_cflag &= ~static_cast<tcflag_t>(CBAUD << IBSHIFT);
  state.c_ospeed = rate;
  state.c_ispeed = rate;
  if (IoctlRetrying(fd, TCSETS2, &state) != 0) return false;
  termios2 actual{};
  if (IoctlRetrying(fd, TCGETS2, &actual) != 0) return false;
  const uint64_t got = actual.c_ospeed;
  const uint64_t difference = got > rate ? got - rate : rate - got;
  // Accepts within 3 %: asking 56000 and getting 57600 gives 1600 * 100 = 160000, under 56000 * 3
  // = 168000, so it passes.
  return difference * 100 <= static_cast<uint64_t>(rate) * 3;
}

uint32_t GetCustomSerialSpeed(int fd) {
  termios2 state{};
  if (IoctlRetrying(fd, TCGETS2, &state) != 0) return 0;
  return state.c_ospeed;
}

}  // namespace orlimbex
