// The calling thread's error mode (which failures the system shows a dialog for) on every
// Windows the driver runs on: SetThreadErrorMode arrived with Windows 7, so it is looked up at
// run time instead of imported, which would keep the program from starting on older ones.
#pragma once

#include "platform/win32/WindowsApi.h"

namespace orlimbex {

// As SetThreadErrorMode. Without it (before Windows 7) the mode is the process's, SetErrorMode:
// other threads share it until it is set back, and two threads that overlap may set back each
// other's mode out of turn: at worst a dialog gets through, or the quieter mode stays.
inline bool SetThreadErrorModeOrProcess(DWORD mode, DWORD* previous) {
  using TSetThreadErrorMode = BOOL(WINAPI*)(DWORD, LPDWORD);
  static const auto setThreadErrorMode = [] {
    const HMODULE kernel = GetModuleHandleA("kernel32.dll");
    const FARPROC found =
        kernel == nullptr ? nullptr : GetProcAddress(kernel, "SetThreadErrorMode");
    return reinterpret_cast<TSetThreadErrorMode>(reinterpret_cast<void*>(found));
  }();
  if (setThreadErrorMode != nullptr) return setThreadErrorMode(mode, previous) != FALSE;
  const UINT before = SetErrorMode(mode);
  if (previous != nullptr) *previous = before;
  return true;
}

}  // namespace orlimbex
