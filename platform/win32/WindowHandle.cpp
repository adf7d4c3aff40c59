#include "platform/WindowHandle.h"

#include <deque>

#include "platform/Clock.h"
#include "platform/win32/Handle.h"

namespace orlimbex {

namespace {

constexpr char kEndpointClass[] = "OrlimbexWindowEndpoint";

struct TPostedMessage {
  uint32_t Message;
  uint32_t WParam;
  uint32_t LParam;
};
using TPostedQueue = std::deque<TPostedMessage>;

// Attached as the window's user data once the window exists, detached before it goes.
TPostedQueue* QueueOf(HWND window) {
  return reinterpret_cast<TPostedQueue*>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

// Whoever dispatches the thread's messages, posted ones end up in the queue. Messages the system
// sends while making or ending the window come while no queue is attached.
LRESULT CALLBACK EndpointProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  TPostedQueue* queue = QueueOf(window);
  if (queue == nullptr) return DefWindowProcA(window, message, wParam, lParam);
  if (!InSendMessage()) {
    queue->push_back({message, static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam)});
    return 0;
  }
  // Sent from another thread, which no endpoint answers; and only its object ends the window.
  return message == WM_CLOSE ? 0 : DefWindowProcA(window, message, wParam, lParam);
}

bool RegisterEndpointClass() {
  static const ATOM registered = [] {
    WNDCLASSA endpointClass{};
    endpointClass.lpfnWndProc = &EndpointProcedure;
    endpointClass.hInstance = GetModuleHandleA(nullptr);
    endpointClass.lpszClassName = kEndpointClass;
    return RegisterClassA(&endpointClass);
  }();
  return registered != 0;
}

// Dispatches this window's waiting messages until one is queued; false when none is.
bool PumpUntilQueued(HWND window) {
  TPostedQueue& queue = *QueueOf(window);
  MSG next{};
  while (queue.empty() && PeekMessageA(&next, window, 0, 0, PM_REMOVE))
    DispatchMessageA(&next);
  return !queue.empty();
}

}  // namespace

bool IsWindow(uint32_t handle) {
  const HWND window = WindowOf(handle);
  return window != nullptr && ::IsWindow(window) != FALSE;
}

bool PostMessage(uint32_t handle, uint32_t message, uint32_t wParam, uint32_t lParam) {
  // A null window would post to this thread's own queue.
  const HWND window = WindowOf(handle);
  return window != nullptr && PostMessageA(window, message, wParam, lParam) != FALSE;
}

// Windows chooses every window's handle itself, so a requested one cannot be honoured: Handle()
// is what the system gave. The window is message-only: no broadcasts reach it, yet other
// processes find it and post to it by its handle.
TWindowEndpoint::TWindowEndpoint(uint32_t /*handle*/) {
  if (!RegisterEndpointClass()) return;
  const HWND window = CreateWindowExA(0, kEndpointClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleA(nullptr), nullptr);
  if (window == nullptr) return;
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new TPostedQueue));
  native_ = reinterpret_cast<TNativeHandle>(window);
  handle_ = HandleOf(window);
}

TWindowEndpoint::~TWindowEndpoint() {
  if (!Bound()) return;
  const HWND window = WindowOf(handle_);
  TPostedQueue* queue = QueueOf(window);
  SetWindowLongPtrA(window, GWLP_USERDATA, 0);
  DestroyWindow(window);
  delete queue;
}

bool TWindowEndpoint::Receive(uint32_t& message, uint32_t& wParam, uint32_t& lParam) {
  if (!Bound()) return false;
  const HWND window = WindowOf(handle_);
  if (!PumpUntilQueued(window)) return false;
  TPostedQueue& queue = *QueueOf(window);
  message = queue.front().Message;
  wParam = queue.front().WParam;
  lParam = queue.front().LParam;
  queue.pop_front();
  return true;
}

bool TWindowEndpoint::Wait(int timeoutMs) {
  if (!Bound()) return false;
  const HWND window = WindowOf(handle_);
  const uint64_t deadline = GetTickCount64() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (PumpUntilQueued(window)) return true;
    DWORD waitMs = INFINITE;
    if (timeoutMs >= 0) {
      const uint64_t now = GetTickCount64();
      if (now >= deadline) return false;
      waitMs = static_cast<DWORD>(deadline - now);
    }
    // Wakes for messages that arrived after the last look at the queue, so those for the
    // thread's other windows, left waiting there, do not keep it spinning.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, waitMs, QS_POSTMESSAGE | QS_SENDMESSAGE);
  }
}

}  // namespace orlimbex
