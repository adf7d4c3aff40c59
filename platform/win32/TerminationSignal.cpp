#include "platform/TerminationSignal.h"

#include <atomic>

#include "platform/win32/Handle.h"

namespace orlimbex {

namespace {

// The console runs its handlers on a thread of its own and gives them no context, so the events
// are the process's, made once and never closed: that thread may still hold them.
struct TConsoleEvents {
  HANDLE Stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // a stop has arrived
  HANDLE Done = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // the object has ended
};

const TConsoleEvents& Events() {
  static const TConsoleEvents events;
  return events;
}

std::atomic<bool> gWatching{false};

// After these the system ends the process as soon as the handlers return.
bool EndsTheProcess(DWORD event) {
  return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (!gWatching) return FALSE;  // the default action
  SetEvent(Events().Stop);
  // Hold the process until the normal shutdown has run, within the grace time the system gives.
  if (EndsTheProcess(event)) WaitForSingleObject(Events().Done, INFINITE);
  return TRUE;
}

}  // namespace

TTerminationSignal::TTerminationSignal() {
  const TConsoleEvents& events = Events();
  if (events.Stop == nullptr || events.Done == nullptr) return;
  ResetEvent(events.Stop);
  ResetEvent(events.Done);
  if (!SetConsoleCtrlHandler(&OnConsoleControl, TRUE)) return;
  gWatching = true;
  handle_ = AsNative(events.Stop);
}

TTerminationSignal::~TTerminationSignal() {
  if (handle_ == kNoNativeHandle) return;
  gWatching = false;
  SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
  SetEvent(Events().Done);
}

bool TTerminationSignal::Take() {
  if (handle_ == kNoNativeHandle || WaitForSingleObject(AsHandle(handle_), 0) != WAIT_OBJECT_0)
    return false;
  ResetEvent(AsHandle(handle_));
  return true;
}

}  // namespace orlimbex
