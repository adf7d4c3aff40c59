// On Windows the native handles the platform classes keep are HANDLEs and HWNDs; the driver's
// window handles are 32-bit numbers.
#pragma once

#include <cstdint>

#include "platform/NativeHandle.h"
#include "platform/win32/WindowsApi.h"

namespace orlimbex {

inline HANDLE AsHandle(TNativeHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

inline TNativeHandle AsNative(HANDLE handle) {
  return reinterpret_cast<TNativeHandle>(handle);
}

// Null for 0 and for HWND_BROADCAST: a number read from another program's memory must never
// reach every top-level window at once.
inline HWND WindowOf(uint32_t handle) {
  const HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
  return window == HWND_BROADCAST ? nullptr : window;
}

// Window handles are 32-bit values on every Windows, whatever the pointer size.
inline uint32_t HandleOf(HWND window) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
}

}  // namespace orlimbex
