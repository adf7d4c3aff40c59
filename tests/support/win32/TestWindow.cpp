/*
 * Gives a test a message-only window whose procedure passes messages at or above WM_USER to the
 * handler stored in the object, and all lower messages to the default procedure. The window class
 * is registered once per process. The handle the tests see is the window handle narrowed to 32
 * bits; it stays zero when creation fails, and then the destructor does nothing.
 */
#include "tests/support/TestWindow.h"

#include <utility>

#include "platform/win32/WindowsApi.h"

namespace orlimbex::test {

namespace {

constexpr char kClassName[] = "OrlimbexTestWindow";

// The driver's own messages go to the handler; the system's to the default procedure.
LRESULT CALLBACK TestWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* handler =
      reinterpret_cast<TWindowDispatcher::Handler*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  // User data is zero until the constructor stores the handler, so messages sent during creation
  // fall through to the default procedure.
  if (handler != nullptr && message >= WM_USER) return (*handler)(message, wParam, lParam);
  return DefWindowProcA(window, message, wParam, lParam);
}

void RegisterTestWindowClass() {
  static const bool registered = [] {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = TestWindowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kClassName;
    return RegisterClassA(&windowClass) != 0;
  }();
  (void)registered;  // a failed registration shows as a window that cannot be created
}

}  // namespace

TTestWindow::TTestWindow(TWindowDispatcher::Handler handler) : handler_(std::move(handler)) {
  RegisterTestWindowClass();
  HWND window = CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
  if (window == nullptr) return;
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&handler_));
  handle_ = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
}

TTestWindow::~TTestWindow() {
  if (handle_ != 0) DestroyWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(handle_)));
}

}  // namespace orlimbex::test
