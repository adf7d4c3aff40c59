#include "platform/WindowDispatcher.h"

#include <map>
#include <memory>
#include <mutex>

namespace orlimbex {

namespace {

struct Registry {
  std::mutex lock;
  // Shared so that a send can run a handler after releasing the lock, even if the handler is
  // replaced or unregistered meanwhile.
  std::map<uint32_t, std::shared_ptr<const TWindowDispatcher::Handler>> handlers;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void TWindowDispatcher::Register(uint32_t windowHandle, Handler handler) {
  auto shared = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  if (shared) {
    registry.handlers[windowHandle] = std::move(shared);
  } else {
    registry.handlers.erase(windowHandle);
  }
}

void TWindowDispatcher::Unregister(uint32_t windowHandle) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.handlers.erase(windowHandle);
}

intptr_t TWindowDispatcher::SendMessage(uint32_t windowHandle, uint32_t message, uintptr_t wParam,
                                        uintptr_t lParam) {
  std::shared_ptr<const Handler> handler;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    const auto found = registry.handlers.find(windowHandle);
    if (found == registry.handlers.end()) return 0;
    handler = found->second;
  }
  // Outside the lock: the handler blocks until the window's thread has served the call, and
  // that thread may itself register, unregister or send.
  return (*handler)(message, wParam, lParam);
}

}  // namespace orlimbex
