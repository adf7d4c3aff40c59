// A window of the test's own that answers the driver's synchronous messages with a handler:
// Linux registers the handler with the window dispatcher under a handle of the test's choosing,
// Windows makes a real message-only window whose procedure calls it. Messages sent from the
// window's own thread run the handler at once on both.
#pragma once

#include <cstdint>

#include "platform/WindowDispatcher.h"

namespace orlimbex::test {

class TTestWindow {
 public:
  explicit TTestWindow(TWindowDispatcher::Handler handler);
  ~TTestWindow();
  TTestWindow(const TTestWindow&) = delete;
  TTestWindow& operator=(const TTestWindow&) = delete;

  uint32_t Handle() const { return handle_; }

 private:
  TWindowDispatcher::Handler handler_;
  uint32_t handle_ = 0;
};

}  // namespace orlimbex::test
