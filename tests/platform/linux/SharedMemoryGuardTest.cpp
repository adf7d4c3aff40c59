// A shared-memory view whose object someone truncates: the pages past the new end read as
// zeros instead of raising SIGBUS, and the view's owner learns of it; faults in any other
// mapping still end the process.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/SharedMemory.h"
#include "tests/support/WaitFor.h"

namespace orlimbex {
namespace {

using test::WaitFor;

constexpr int kSurvived = 0;
constexpr int kSetUpFailed = 2;
constexpr uint8_t kMark = 0x5A;

// Reads a page of its own mapping after truncating the memory file under it. Exits with
// kSurvived only if the read came back.
[[noreturn]] void TouchForeignTruncatedMapping(std::size_t page) {
  const int fd = memfd_create("orlimbex-foreign", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(page)) != 0) _exit(kSetUpFailed);
  void* mapped = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED || ftruncate(fd, 0) != 0) _exit(kSetUpFailed);
  const uint8_t seen = *static_cast<volatile uint8_t*>(mapped);
  _exit(seen == 0 ? kSurvived : kSetUpFailed);
}

TEST(SharedMemoryGuardTest, TruncatedObjectReadsZerosAndOtherFaultsStillEndTheProcess) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::string name = "OrlimbexGuardTest-" + std::to_string(getpid());
  const auto kernel = TSharedMemory::Create(name, 3 * page);
  ASSERT_NE(kernel, nullptr);
  const auto driver = TSharedMemory::OpenExisting(name);
  const int fd = shm_open(SharedMemoryObjectName(name).c_str(), O_RDWR, 0);
  TSharedMemory::Remove(name);  // the views and the descriptor keep the object
  ASSERT_NE(driver, nullptr);
  ASSERT_GE(fd, 0);
  kernel->Data()[2 * page] = kMark;
  ASSERT_EQ(driver->Data()[2 * page], kMark);
  EXPECT_FALSE(driver->Shrunk());

  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(page)), 0);
  close(fd);
  EXPECT_TRUE(driver->Shrunk());
  EXPECT_EQ(driver->Data()[2 * page], 0);
  driver->Data()[2 * page + 1] = kMark;  // goes nowhere, and does not fault either
  // The page that is left is still the one object's.
  kernel->Data()[0] = kMark;
  EXPECT_EQ(driver->Data()[0], kMark);

  const pid_t child = fork();
  if (child == 0) TouchForeignTruncatedMapping(page);
  int status = 0;
  const bool ended = WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  EXPECT_TRUE(ended) << "a fault outside the guarded views hung";
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == kSurvived)
      << "a fault outside the guarded views was swallowed";
  EXPECT_NE(WIFEXITED(status) ? WEXITSTATUS(status) : 0, kSetUpFailed);
}

}  // namespace
}  // namespace orlimbex
