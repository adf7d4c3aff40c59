// What the system hands out for an open port, socket or object, held by the platform classes
// without naming a system type: a file descriptor on Linux, a HANDLE, SOCKET or HWND on Windows.
// Each fits a pointer-sized integer; an implementation keeps kNoNativeHandle for "none", which
// is what a descriptor's -1, INVALID_HANDLE_VALUE and INVALID_SOCKET read as already.
#pragma once

#include <cstdint>

namespace orlimbex {

using TNativeHandle = std::intptr_t;

inline constexpr TNativeHandle kNoNativeHandle = -1;

}  // namespace orlimbex
