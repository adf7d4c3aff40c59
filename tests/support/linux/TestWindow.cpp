#include "tests/support/TestWindow.h"

#include <atomic>
#include <utility>

namespace orlimbex::test {

namespace {
// Far from the numbers the driver's own windows use.
std::atomic<uint32_t> next_handle{0x7E570000};
}  // namespace

TTestWindow::TTestWindow(TWindowDispatcher::Handler handler)
    : handler_(std::move(handler)), handle_(next_handle++) {
  TWindowDispatcher::Register(handle_, handler_);
}

TTestWindow::~TTestWindow() {
  TWindowDispatcher::Unregister(handle_);
}

}  // namespace orlimbex::test
