#include "platform/Process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace orlimbex {

namespace {
// What a 4.0-subsystem program reports; callers only ever test it against 0.
constexpr uint32_t kProcessVersion = 0x00040000;
}  // namespace

uint32_t GetCurrentProcessId() {
  return static_cast<uint32_t>(getpid());
}

uint32_t GetProcessVersion(uint32_t pid) {
  // kill() with 0 or a negative id addresses process groups, never one process.
  if (pid == 0 || pid > static_cast<uint32_t>(INT_MAX)) return 0;
  if (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) return kProcessVersion;
  return 0;
}

std::string ExecutableDirectory() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < buffer.size()) {
      const std::string path(buffer.data(), static_cast<std::size_t>(length));
      const std::size_t slash = path.rfind('/');
      return slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    // The link may have been cut to the buffer: read it again into a larger one.
    if (buffer.size() >= 65536) return {};
    buffer.resize(buffer.size() * 4);
  }
}

std::string PathBesideExecutable(const std::string& fileName) {
  const std::string directory = ExecutableDirectory();
  return directory.empty() ? std::string() : directory + "/" + fileName;
}

bool StandardOutputIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}

void IgnoreBrokenPipes() {
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace orlimbex
