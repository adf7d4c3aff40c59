// A window stand-in takes posted messages from processes of its own user only: any local
// process can send to an abstract address, and a close message ends the driver. Sending as
// another user needs root.
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/WindowHandle.h"

namespace orlimbex {
namespace {

constexpr uint32_t kCloseMessage = 16;
constexpr uint32_t kMarkMessage = 1359;
constexpr int kPosted = 0;
constexpr int kNotPosted = 1;

// Posts a close message to `handle` from a child process running as `user`; whether it went out.
bool PostAs(uid_t user, gid_t group, uint32_t handle) {
  const pid_t child = fork();
  if (child == 0) {
    const bool becameUser = user == geteuid() ||
                            (setgroups(0, nullptr) == 0 && setgid(group) == 0 && setuid(user) == 0);
    _exit(becameUser && PostMessage(handle, kCloseMessage, 0, 0) ? kPosted : kNotPosted);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == kPosted;
}

std::vector<uint32_t> Received(TWindowEndpoint& window) {
  std::vector<uint32_t> messages;
  uint32_t message = 0, wParam = 0, lParam = 0;
  while (window.Receive(message, wParam, lParam))
    messages.push_back(message);
  return messages;
}

TEST(WindowSenderTest, OnlyItsOwnUserCanPostToAWindow) {
  if (geteuid() != 0) GTEST_SKIP() << "sending as another user needs root";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  struct Case {
    const char* what;
    uid_t user;
    gid_t group;
    std::vector<uint32_t> received;  // the close, if taken, then this test's own mark
  };
  const std::vector<Case> cases = {
      {"another process of its user", geteuid(), getegid(), {kCloseMessage, kMarkMessage}},
      {"a process of another user", nobody->pw_uid, nobody->pw_gid, {kMarkMessage}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TWindowEndpoint window;
    ASSERT_TRUE(window.Bound());
    ASSERT_TRUE(PostAs(c.user, c.group, window.Handle()));
    // Posted after the child's close went out, so whatever was taken of that is queued ahead.
    ASSERT_TRUE(PostMessage(window.Handle(), kMarkMessage, 1, 515));
    EXPECT_EQ(Received(window), c.received);
  }
}

}  // namespace
}  // namespace orlimbex
