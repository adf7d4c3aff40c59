// A devsim process for one test: started with the test's options, its first output line read
// (the listening address or the pseudo-terminal link), ended by its pid with SIGTERM.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace orlimbex::test {

inline std::string BinaryDir() {
  const char* bin = std::getenv("ORLIMBEX_BIN");
  return bin != nullptr ? bin : "build/bin";
}

// A path in /tmp that no other test process uses.
inline std::string UniqueTempPath(const std::string& what) {
  static int serial = 0;
  return "/tmp/orlimbex-transport-" + std::to_string(getpid()) + "-" + std::to_string(++serial) +
         "-" + what;
}

class TDevSimProcess {
 public:
  explicit TDevSimProcess(const std::vector<std::string>& arguments) {
    const std::string program = BinaryDir() + "/devsim";
    // Everything the child needs is built before fork: it only calls async-signal-safe
    // functions after it.
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(output[1], STDOUT_FILENO);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(output[1]);
    output_ = output[0];
    if (pid_ > 0) ReadFirstLine();
  }

  ~TDevSimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (output_ >= 0) close(output_);
  }

  TDevSimProcess(const TDevSimProcess&) = delete;
  TDevSimProcess& operator=(const TDevSimProcess&) = delete;

  // Empty when devsim did not start or said nothing within ten seconds.
  const std::string& FirstLine() const { return firstLine_; }

  // The port of "listening on 127.0.0.1:PORT"; 0 when the line says otherwise.
  int Port() const {
    const std::string prefix = "listening on 127.0.0.1:";
    if (firstLine_.rfind(prefix, 0) != 0) return 0;
    return std::atoi(firstLine_.c_str() + prefix.size());
  }

 private:
  void ReadFirstLine() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string line;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd watch{output_, POLLIN, 0};
      if (poll(&watch, 1, 100) <= 0) continue;
      char c = 0;
      if (read(output_, &c, 1) != 1) return;
      if (c == '\n') {
        firstLine_ = line;
        return;
      }
      line.push_back(c);
    }
  }

  pid_t pid_ = -1;
  int output_ = -1;
  std::string firstLine_;
};

}  // namespace orlimbex::test
