#include "platform/WindowDispatcher.h"

#include "platform/win32/Handle.h"

namespace orlimbex {

// The real window's procedure handles what is sent to it, on the window's own thread, which is
// where the system delivers a message sent from any other: there is nothing to keep here.
void TWindowDispatcher::Register(uint32_t /*windowHandle*/, Handler /*handler*/) {}

void TWindowDispatcher::Unregister(uint32_t /*windowHandle*/) {}

intptr_t TWindowDispatcher::SendMessage(uint32_t windowHandle, uint32_t message, uintptr_t wParam,
                                        uintptr_t lParam) {
  const HWND window = WindowOf(windowHandle);
  if (window == nullptr) return 0;
  return SendMessageA(window, message, wParam, static_cast<LPARAM>(lParam));
}

}  // namespace orlimbex
