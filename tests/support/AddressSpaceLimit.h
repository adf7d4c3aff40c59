// Running a call in a child process whose address space may grow by only so much beyond what
// it already holds: shows that the call does not allocate more, without timing anything.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <exception>
#include <fstream>

namespace orlimbex::test {

// The address sanitizer reserves far more address space up front than any such limit allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kAddressSpaceCanBeLimited = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
inline constexpr bool kAddressSpaceCanBeLimited = false;
#else
inline constexpr bool kAddressSpaceCanBeLimited = true;
#endif
#else
inline constexpr bool kAddressSpaceCanBeLimited = true;
#endif

// Lowers this process's soft limit on its address space to its present size plus `headroom`
// bytes (a lower hard limit stays as it is).
inline bool LimitAddressSpaceGrowth(std::size_t headroom) {
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  rlimit limit{};
  if (pages == 0 || getrlimit(RLIMIT_AS, &limit) != 0) return false;
  const std::size_t wanted = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + headroom;
  if (limit.rlim_max == RLIM_INFINITY || wanted < limit.rlim_max) limit.rlim_cur = wanted;
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

// Whether `call` answers true in a forked child whose address space may grow by only
// `headroom` bytes. An allocation beyond that fails there (std::bad_alloc), so a call that
// allocates more answers false.
template <typename Call>
bool SucceedsWithinAddressSpace(std::size_t headroom, Call call) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    bool succeeded = false;
    try {
      succeeded = LimitAddressSpaceGrowth(headroom) && call();
    } catch (const std::exception&) {
      succeeded = false;  // typically the allocation the limit refused
    }
    _exit(succeeded ? 0 : 1);
  }
  int status = 0;
  pid_t waited = 0;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace orlimbex::test
