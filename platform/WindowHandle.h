// Window handles between processes. Window H exists while a datagram socket is bound to the
// abstract Unix address "\0quorvantis-hwnd-H"; a posted message is one 12-byte datagram of
// three little-endian 32-bit numbers (message, first and second parameter).
// Windows: real HWNDs as 32-bit numbers, IsWindow and PostMessageA; the endpoint is a
// message-only window (CreateWindowExA with HWND_MESSAGE) whose handle the system chooses, and
// whose posted messages come through the queue of the thread that made it: Receive and Wait
// belong to that thread.
#pragma once

#include <cstdint>

#include "platform/NativeHandle.h"

namespace orlimbex {

bool IsWindow(uint32_t handle);
// Never blocks: a window whose queue is full, or that does not exist, makes it answer false.
bool PostMessage(uint32_t handle, uint32_t message, uint32_t wParam, uint32_t lParam);

// This process's own window address, bound for as long as the object lives.
class TWindowEndpoint {
 public:
  // Binds exactly `handle`; with 0, the first free number from the process id on. Windows
  // ignores `handle`: every window gets the handle the system chooses.
  explicit TWindowEndpoint(uint32_t handle = 0);
  ~TWindowEndpoint();
  TWindowEndpoint(const TWindowEndpoint&) = delete;
  TWindowEndpoint& operator=(const TWindowEndpoint&) = delete;

  bool Bound() const { return native_ != kNoNativeHandle; }
  uint32_t Handle() const { return handle_; }  // 0 when not bound
  // Where posted messages arrive, for an event loop to watch (Linux: the socket; Windows: the
  // window, whose messages come through the creating thread's queue); kNoNativeHandle when not
  // bound.
  TNativeHandle NativeHandle() const { return native_; }

  // Takes the next posted message without waiting; false when none is queued. Datagrams that
  // are not exactly 12 bytes are dropped, and on Linux so are those from another user's process.
  bool Receive(uint32_t& message, uint32_t& wParam, uint32_t& lParam);
  // True when a datagram is ready within timeoutMs (negative: wait without limit).
  bool Wait(int timeoutMs);

 private:
  bool TryBind(uint32_t handle);

  TNativeHandle native_ = kNoNativeHandle;
  uint32_t handle_ = 0;
};

}  // namespace orlimbex
