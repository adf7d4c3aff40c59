// On Linux every native handle the platform classes keep is a file descriptor.
#pragma once

#include "platform/NativeHandle.h"

namespace orlimbex {

inline int Descriptor(TNativeHandle handle) {
  return static_cast<int>(handle);
}

}  // namespace orlimbex
