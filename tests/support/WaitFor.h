// Waiting for something another process or thread does, without fixed sleeps.
#pragma once

#include <chrono>
#include <thread>

namespace orlimbex::test {

// Long enough for a sanitized build on a loaded machine; healthy code needs a fraction.
inline constexpr std::chrono::seconds kDeadline{20};

// Polls until the condition holds or the limit passes; answers the condition's last value.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = kDeadline) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace orlimbex::test
