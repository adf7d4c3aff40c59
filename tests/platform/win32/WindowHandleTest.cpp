// Windows of another process, as the driver and the kernel see each other's: the peer owns an
// endpoint (posted messages) and a real window that answers sends, and prints what reached it.
#include "platform/WindowHandle.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Process.h"
#include "platform/WindowDispatcher.h"
#include "platform/win32/WindowsApi.h"
#include "tests/platform/win32/PeerProcess.h"

namespace orlimbex {
namespace {

using test::TPeerProcess;

class WindowPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer_.Started());
    ASSERT_TRUE(ReadHandle("endpoint ", endpoint_));
    ASSERT_TRUE(ReadHandle("answerer ", answerer_));
  }

  bool ReadHandle(const std::string& label, uint32_t& handle) {
    const std::string line = peer_.NextLine();
    if (line.rfind(label, 0) != 0) {
      ADD_FAILURE() << "expected " << label << "H, the peer said " << line;
      return false;
    }
    handle = static_cast<uint32_t>(std::stoul(line.substr(label.size())));
    return handle != 0;
  }

  // The peer ends once this process has, should the test not get to end it.
  TPeerProcess peer_{"window " + std::to_string(GetCurrentProcessId())};
  uint32_t endpoint_ = 0;
  uint32_t answerer_ = 0;
};

TEST_F(WindowPeerTest, WindowsOfALiveProcessExist) {
  EXPECT_TRUE(IsWindow(endpoint_));
  EXPECT_TRUE(IsWindow(answerer_));
  EXPECT_NE(GetProcessVersion(peer_.Pid()), 0u);
  // Numbers that name no single window: none, and the one that would reach every top-level
  // window at once (asked with the message that does nothing, should it get through).
  for (uint32_t handle : {0u, 0xFFFFu}) {
    EXPECT_FALSE(IsWindow(handle)) << handle;
    EXPECT_FALSE(PostMessage(handle, WM_NULL, 0, 0)) << handle;
  }
}

TEST_F(WindowPeerTest, PostedMessagesArriveWithTheirParameters) {
  const struct {
    const char* what;
    uint32_t message, wParam, lParam;
    const char* seen;
  } cases[] = {
      {"show", 1359, 1, 515, "posted 1359 1 515"},
      {"every bit", 1359, 0xFFFFFFFFu, 0x80000001u, "posted 1359 4294967295 2147483649"},
      {"close", 16, 0, 0, "posted 16 0 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(PostMessage(endpoint_, c.message, c.wParam, c.lParam));
    EXPECT_EQ(peer_.NextLine(), c.seen);
  }
}

TEST_F(WindowPeerTest, SendReturnsTheOtherProcesssAnswer) {
  const struct {
    uint32_t message;
    uintptr_t wParam, lParam;
    const char* seen;
  } cases[] = {
      {1357, 9, 10, "sent 1357 9 10"},
      {1246, 0, 77, "sent 1246 0 77"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seen);
    // The peer has printed its line before its answer comes back.
    EXPECT_EQ(TWindowDispatcher::SendMessage(answerer_, c.message, c.wParam, c.lParam),
              test::PeerAnswer(c.wParam, c.lParam));
    EXPECT_EQ(peer_.NextLine(), c.seen);
  }
  // The endpoint answers no send, and a send never turns into a posted message there.
  EXPECT_EQ(TWindowDispatcher::SendMessage(endpoint_, 1357, 1, 2), 0);
  ASSERT_TRUE(PostMessage(endpoint_, 1359, 1, 515));
  EXPECT_EQ(peer_.NextLine(), "posted 1359 1 515");
}

// A process that is ended, not closed, leaves no window behind: the kernel tells a dead
// driver by exactly this. Its id counts as gone at once, although the handle the test keeps
// still holds the process's object.
TEST_F(WindowPeerTest, WindowsAndProcessAreGoneOnceItHasEnded) {
  const uint32_t pid = peer_.Pid();
  peer_.End();
  EXPECT_EQ(peer_.ExitCode(), test::TPeerProcess::kEndedByTest);
  EXPECT_EQ(GetProcessVersion(pid), 0u);
  EXPECT_TRUE(test::WaitFor([&] { return !IsWindow(endpoint_) && !IsWindow(answerer_); }));
  EXPECT_FALSE(PostMessage(endpoint_, 16, 0, 0));
  EXPECT_EQ(TWindowDispatcher::SendMessage(answerer_, 1357, 9, 10), 0);
}

}  // namespace
}  // namespace orlimbex
