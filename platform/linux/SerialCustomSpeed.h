// Line speeds that have no B-constant (14400, 56000, 128000, 256000 among the rates a device
// may name) go through the kernel's termios2 interface. Its header clashes with <termios.h>, so
// it lives in a translation unit of its own.
#pragma once

#include <cstdint>

namespace orlimbex {

// Sets both directions of the open terminal `fd` to `rate` bits per second and reads back what
// the driver made of it. False when the driver refuses or settles more than 3 % away, which a
// receiver at the other end would no longer sample reliably.
bool SetCustomSerialSpeed(int fd, uint32_t rate);
// The output speed of the open terminal `fd` in bits per second; 0 when it cannot be read.
uint32_t GetCustomSerialSpeed(int fd);

}  // namespace orlimbex
