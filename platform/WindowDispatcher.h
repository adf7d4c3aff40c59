// Synchronous window messages inside this process. The main window registers a handler for its
// handle; a thread that sends a message waits until the handler has run (on the window's own
// thread, which is the handler's business). Without a registered handler a send does nothing.
// Windows: SendMessageA to the real window, whose window procedure is the handler; Register and
// Unregister keep nothing, and a send to a handle that is no window answers 0.
#pragma once

#include <cstdint>
#include <functional>

namespace orlimbex {

class TWindowDispatcher {
 public:
  using Handler = std::function<intptr_t(uint32_t message, uintptr_t wParam, uintptr_t lParam)>;

  static void Register(uint32_t windowHandle, Handler handler);
  static void Unregister(uint32_t windowHandle);
  // The handler's answer; 0 when no handler is registered for the handle.
  static intptr_t SendMessage(uint32_t windowHandle, uint32_t message, uintptr_t wParam,
                              uintptr_t lParam);
};

}  // namespace orlimbex
