/*
 * Checks the endpoints that stand in for windows and the dispatcher that calls registered handlers
 * directly. An endpoint binds a datagram socket at an address built from its handle, PostMessage
 * sends a 12-byte datagram there, and Receive takes queued datagrams in order. RawWindow builds
 * that address and format by hand, so both are checked from outside the code under test. The
 * dispatcher tests share one registry, so their fixture clears its two handles after each test.
 */
#include "platform/WindowHandle.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/WindowDispatcher.h"

namespace orlimbex {
namespace {

// A socket bound the way another program would bind a window, written out here rather than
// through the code under test so that the address and wire format are checked independently.
class RawWindow {
 public:
  // The leading NUL puts the name in the Linux abstract namespace: no file is created, and the
  // address goes away when the socket closes.
  explicit RawWindow(uint32_t handle) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const std::string name = std::string(1, '\0') + "quorvantis-hwnd-" + std::to_string(handle);
    FillAddress(name);
    // bind fails when another socket already holds the name, and also when socket returned -1, so
    // Bound covers both cases.
    bound_ = bind(fd_, reinterpret_cast<const sockaddr*>(&address_), length_) == 0;
  }
  ~RawWindow() { close(fd_); }
  bool Bound() const { return bound_; }
  std::vector<uint8_t> ReceiveRaw() {
    std::vector<uint8_t> buffer(64);
    // With MSG_DONTWAIT an empty queue returns -1 at once, which becomes an empty vector; a
    // datagram longer than 64 bytes would be cut short.
    const ssize_t length = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    buffer.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    return buffer;
  }
  // Sends from this socket to another window's address.
  bool SendRaw(uint32_t handle, const std::vector<uint8_t>& bytes) {
    const std::string name = std::string(1, '\0') + "quorvantis-hwnd-" + std::to_string(handle);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::memcpy(to.sun_path, name.data(), name.size());
    // The length counts the family field and the name's bytes with no trailing NUL, because
    // abstract names match only when their lengths are equal.
    const auto toLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                  toLength) == static_cast<ssize_t>(bytes.size());
  }

 private:
  void FillAddress(const std::string& name) {
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, name.data(), name.size());
    length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  }
  int fd_ = -1;
  bool bound_ = false;
  sockaddr_un address_{};
  socklen_t length_ = 0;
};

// Numbers no process id reaches, distinct per test process.
uint32_t TestHandle(uint32_t offset) {
  // pid 1000 with offset 2 gives 0x80000000 + 4002. Multiplying by 4 keeps offsets 0 to 3 from
  // overlapping the next pid's handles.
  return 0x80000000u + static_cast<uint32_t>(getpid()) * 4 + offset;
}

// A default-constructed endpoint picks its own nonzero handle. Receive never waits, and Wait
// returns false after its timeout when nothing is queued. Messages come out in the order they were
// posted, with all 32 bits intact. Once the endpoint is destroyed its address is gone, so IsWindow
// and PostMessage both fail.
TEST(WindowHandleTest, EndpointExistsWhileAliveAndReceivesPostedMessages) {
  uint32_t handle = 0;
  {
    TWindowEndpoint window;
    ASSERT_TRUE(window.Bound());
    handle = window.Handle();
    EXPECT_NE(handle, 0u);
    EXPECT_NE(window.NativeHandle(), kNoNativeHandle);
    EXPECT_TRUE(IsWindow(handle));

    uint32_t message = 0, wParam = 0, lParam = 0;
    EXPECT_FALSE(window.Receive(message, wParam, lParam));
    EXPECT_FALSE(window.Wait(20));

    ASSERT_TRUE(PostMessage(handle, 1359, 1, 515));
    ASSERT_TRUE(PostMessage(handle, 16, 0xFFFFFFFFu, 0x80000001u));
    ASSERT_TRUE(window.Wait(1000));
    ASSERT_TRUE(window.Receive(message, wParam, lParam));
    EXPECT_EQ(message, 1359u);
    EXPECT_EQ(wParam, 1u);
    EXPECT_EQ(lParam, 515u);
    ASSERT_TRUE(window.Receive(message, wParam, lParam));
    EXPECT_EQ(message, 16u);
    EXPECT_EQ(wParam, 0xFFFFFFFFu);
    EXPECT_EQ(lParam, 0x80000001u);
    EXPECT_FALSE(window.Receive(message, wParam, lParam));
  }
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_FALSE(PostMessage(handle, 16, 0, 0));
  EXPECT_FALSE(IsWindow(0));
}

// An endpoint that asks for a handle already bound reports handle 0 and no native handle, so it
// cannot pass for the first one.
TEST(WindowHandleTest, AGivenHandleIsBoundOnlyOnce) {
  const uint32_t handle = TestHandle(0);
  TWindowEndpoint first(handle);
  ASSERT_TRUE(first.Bound());
  EXPECT_EQ(first.Handle(), handle);
  TWindowEndpoint second(handle);
  EXPECT_FALSE(second.Bound());
  EXPECT_EQ(second.Handle(), 0u);
  EXPECT_EQ(second.NativeHandle(), kNoNativeHandle);
  uint32_t message = 0, wParam = 0, lParam = 0;
  EXPECT_FALSE(second.Receive(message, wParam, lParam));
}

TEST(WindowHandleTest, WireFormatMatchesOtherPrograms) {
  const uint32_t foreignHandle = TestHandle(1);
  RawWindow foreign(foreignHandle);
  ASSERT_TRUE(foreign.Bound());
  // The foreign address has no trailing NUL; finding it proves ours has none either.
  EXPECT_TRUE(IsWindow(foreignHandle));
  // The message, wParam and lParam each go out as a 32-bit little-endian word, in that order:
  // 0x01020304 becomes 4, 3, 2, 1, and 515 (0x0203) becomes 3, 2, 0, 0.
  ASSERT_TRUE(PostMessage(foreignHandle, 0x01020304u, 515, 0xA0B0C0D0u));
  EXPECT_EQ(foreign.ReceiveRaw(),
            (std::vector<uint8_t>{4, 3, 2, 1, 0x03, 0x02, 0, 0, 0xD0, 0xC0, 0xB0, 0xA0}));

  TWindowEndpoint window(TestHandle(2));
  ASSERT_TRUE(window.Bound());
  // Datagrams of any other length are dropped, and the next good one still arrives.
  ASSERT_TRUE(foreign.SendRaw(window.Handle(), {16, 0, 0, 0, 1}));
  ASSERT_TRUE(foreign.SendRaw(window.Handle(), std::vector<uint8_t>(13, 0)));
  // Built by the same rule, 0x054F is 1359, followed by 1 and 515.
  ASSERT_TRUE(foreign.SendRaw(window.Handle(), {0x4F, 0x05, 0, 0, 1, 0, 0, 0, 0x03, 0x02, 0, 0}));
  uint32_t message = 0, wParam = 0, lParam = 0;
  ASSERT_TRUE(window.Receive(message, wParam, lParam));
  EXPECT_EQ(message, 1359u);
  EXPECT_EQ(wParam, 1u);
  EXPECT_EQ(lParam, 515u);
  EXPECT_FALSE(window.Receive(message, wParam, lParam));
}

// The dispatcher's registry outlives each test, so TearDown drops both handles; a handler left
// behind could still refer to a finished test's locals.
class WindowDispatcherTest : public ::testing::Test {
 protected:
  void TearDown() override {
    TWindowDispatcher::Unregister(kWindow);
    TWindowDispatcher::Unregister(kOther);
  }
  static constexpr uint32_t kWindow = 7001;
  static constexpr uint32_t kOther = 7002;
};

// With no handler, SendMessage returns 0, for an unknown handle as well. With a handler it returns
// the handler's result, even when called from another thread. Unregistering, or registering an
// empty function, brings back the 0 answer.
TEST_F(WindowDispatcherTest, SendReachesTheRegisteredHandlerOnly) {
  EXPECT_EQ(TWindowDispatcher::SendMessage(kWindow, 1357, 1, 2), 0);

  std::vector<uintptr_t> seen;
  TWindowDispatcher::Register(
      kWindow, [&seen](uint32_t message, uintptr_t wParam, uintptr_t lParam) -> intptr_t {
        seen = {message, wParam, lParam};
        return -42;
      });
  EXPECT_EQ(TWindowDispatcher::SendMessage(kWindow, 1246, 7, UINTPTR_MAX), -42);
  EXPECT_EQ(seen, (std::vector<uintptr_t>{1246, 7, UINTPTR_MAX}));
  EXPECT_EQ(TWindowDispatcher::SendMessage(kOther, 1246, 7, 8), 0);

  intptr_t fromThread = 0;
  std::thread([&fromThread] {
    fromThread = TWindowDispatcher::SendMessage(kWindow, 1357, 3, 4);
  }).join();
  EXPECT_EQ(fromThread, -42);
  EXPECT_EQ(seen, (std::vector<uintptr_t>{1357, 3, 4}));

  TWindowDispatcher::Unregister(kWindow);
  EXPECT_EQ(TWindowDispatcher::SendMessage(kWindow, 1357, 1, 2), 0);
  // An empty handler is no handler.
  TWindowDispatcher::Register(kWindow, nullptr);
  EXPECT_EQ(TWindowDispatcher::SendMessage(kWindow, 1357, 1, 2), 0);
}

TEST_F(WindowDispatcherTest, HandlerMayUseTheDispatcherItself) {
  // A handler runs outside the registry's lock, so it can send on and even unregister itself.
  TWindowDispatcher::Register(kOther, [](uint32_t, uintptr_t wParam, uintptr_t) -> intptr_t {
    return static_cast<intptr_t>(wParam) * 2;
  });
  TWindowDispatcher::Register(kWindow, [](uint32_t message, uintptr_t wParam, uintptr_t) {
    const intptr_t answer = TWindowDispatcher::SendMessage(kOther, message, wParam + 1, 0);
    TWindowDispatcher::Unregister(kWindow);
    return answer;
  });
  // kWindow forwards 20 + 1 to kOther, which doubles it to 42. Having removed itself, the first
  // handler is gone, so the second send gets 0.
  EXPECT_EQ(TWindowDispatcher::SendMessage(kWindow, 1357, 20, 0), 42);
  EXPECT_EQ(TWindowDispatcher::SendMessage(kWindow, 1357, 20, 0), 0);
}

}  // namespace
}  // namespace orlimbex
