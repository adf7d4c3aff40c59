#include "platform/Process.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace orlimbex {
namespace {

TEST(ProcessTest, LivingProcessesHaveAVersion) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<uint32_t>(getpid()));
  EXPECT_NE(GetProcessVersion(GetCurrentProcessId()), 0u);
  // Init exists in every pid namespace; without root this is the EPERM answer.
  EXPECT_NE(GetProcessVersion(1), 0u);
}

TEST(ProcessTest, ReapedChildIsGone) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(GetProcessVersion(static_cast<uint32_t>(child)), 0u);
}

TEST(ProcessTest, IdsThatNameNoSingleProcessAreNotAlive) {
  // 0 and the ids that turn negative as a pid_t would address process groups in kill().
  for (uint32_t pid : {0u, 0x80000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(GetProcessVersion(pid), 0u) << pid;
  }
}

TEST(ProcessTest, ExecutableDirectoryHoldsThisTestProgram) {
  const std::string directory = ExecutableDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_EQ(directory.front(), '/');
  EXPECT_NE(directory.back(), '/');
  const std::string program = PathBesideExecutable("platform_tests");
  EXPECT_EQ(program, directory + "/platform_tests");
  struct stat status {};
  EXPECT_EQ(stat(program.c_str(), &status), 0);
}

}  // namespace
}  // namespace orlimbex
