// Programs the tests start: standard output in a pipe, read line by line with a time limit;
// stderr stays the test's, for diagnosis. Each process is ended by its own pid.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/Programs.h"

namespace orlimbex::test {

// Long enough for a loaded machine running sanitized builds; a healthy child answers at once.
inline constexpr std::chrono::milliseconds kProcessWait{10000};

class TChildProcess {
 public:
  // words[0] is the program, looked up on PATH when it has no slash.
  explicit TChildProcess(std::vector<std::string> words) {
    if (words.empty()) return;
    // The child only calls async-signal-safe functions, so everything is built before fork.
    std::vector<char*> argv;
    for (std::string& word : words)
      argv.push_back(word.data());
    argv.push_back(nullptr);
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(output[1], STDOUT_FILENO);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(output[1]);
    if (pid_ < 0) {
      close(output[0]);
      return;
    }
    output_ = output[0];
  }

  // SIGCONT first: a paused process would not act on SIGTERM. SIGKILL only if it will not end.
  ~TChildProcess() {
    if (Running()) {
      kill(pid_, SIGCONT);
      kill(pid_, SIGTERM);
      if (Wait(kProcessWait) < 0 && Running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (output_ >= 0) close(output_);
  }

  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // Started and not yet reaped.
  bool Running() const { return pid_ > 0 && status_ < 0; }

  void Signal(int signal) const {
    if (Running()) kill(pid_, signal);
  }

  // Returns once the process is stopped: it keeps its connections but does nothing more.
  void Pause() {
    if (!Running()) return;
    kill(pid_, SIGSTOP);
    int status = 0;
    if (waitpid(pid_, &status, WUNTRACED) == pid_ && !WIFSTOPPED(status)) Record(status);
  }

  void Resume() const { Signal(SIGCONT); }

  // The exit code, or -1 when the process did not exit normally within the limit.
  int Wait(std::chrono::milliseconds limit = kProcessWait) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (Running()) {
      int status = 0;
      const pid_t reaped = waitpid(pid_, &status, WNOHANG);
      if (reaped == pid_) {
        Record(status);
      } else if (reaped < 0 && errno != EINTR) {
        status_ = kNotAnExit;  // not our child any more: nothing left to wait for
      } else if (std::chrono::steady_clock::now() >= deadline) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return status_ >= 0 && status_ != kNotAnExit ? status_ : -1;
  }

  // The next whole output line without its line feed; "" when none came within the limit or the
  // output ended.
  std::string NextLine(std::chrono::milliseconds limit = kProcessWait) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const std::size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (output_ < 0 || left.count() <= 0) return {};
      pollfd watch{output_, POLLIN, 0};
      const int ready = poll(&watch, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno != EINTR) return {};
      if (ready <= 0) continue;
      char buffer[512];
      const ssize_t count = read(output_, buffer, sizeof buffer);
      if (count <= 0) return {};
      pending_.append(buffer, static_cast<std::size_t>(count));
    }
  }

 private:
  static constexpr int kNotAnExit = 1000;  // ended by a signal, or lost

  void Record(int status) { status_ = WIFEXITED(status) ? WEXITSTATUS(status) : kNotAnExit; }

  pid_t pid_ = -1;
  int status_ = -1;
  int output_ = -1;
  std::string pending_;
};

// The build's devsim (Program) with the test's options. Its first line (the listening address or
// the pseudo-terminal link) is read before the constructor returns, so the device is ready.
class TDevSimProcess : public TChildProcess {
 public:
  explicit TDevSimProcess(const std::vector<std::string>& arguments)
      : TChildProcess(Words(arguments)), firstLine_(NextLine()) {}

  // Empty when devsim did not start, failed, or said nothing in time.
  const std::string& FirstLine() const { return firstLine_; }

  // The port of "listening on 127.0.0.1:PORT"; 0 when the first line says otherwise.
  int Port() const {
    const std::string prefix = "listening on 127.0.0.1:";
    if (firstLine_.rfind(prefix, 0) != 0) return 0;
    return std::atoi(firstLine_.c_str() + prefix.size());
  }

 private:
  static std::vector<std::string> Words(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {Program("devsim")};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return words;
  }

  std::string firstLine_;
};

}  // namespace orlimbex::test
