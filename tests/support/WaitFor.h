// Waiting for something another process or thread does, without fixed sleeps.
#pragma once

#include <chrono>
#include <thread>

namespace orlimbex::test {

// Polls until the condition holds or the limit passes; answers the condition's last value.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace orlimbex::test
