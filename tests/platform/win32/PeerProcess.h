// win32_peer.exe, started from beside the test program with its standard output on a pipe that
// the test reads line by line. The object ends the process by its handle when it goes, whatever
// the test's outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/Process.h"
#include "platform/win32/WindowsApi.h"
#include "tests/platform/win32/Win32Peer.h"
#include "tests/support/WaitFor.h"

namespace orlimbex::test {

class TPeerProcess {
 public:
  static constexpr char kNoLine[] = "<no line>";
  static constexpr UINT kEndedByTest = 99;  // the exit code End gives

  explicit TPeerProcess(const std::string& arguments) {
    const std::string program = PathBesideExecutable(kPeerProgram);
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE writeEnd = nullptr;
    if (program.empty() || !CreatePipe(&output_, &writeEnd, &inheritable, 0)) return;
    SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    std::string commandLine = "\"" + program + "\" " + arguments;
    PROCESS_INFORMATION created{};
    // No console of its own: its output goes to the pipe.
    if (CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                       DETACHED_PROCESS, nullptr, nullptr, &startup, &created)) {
      process_ = created.hProcess;
      pid_ = created.dwProcessId;
      CloseHandle(created.hThread);
    }
    // The child holds the only write end now: the pipe ends with it.
    CloseHandle(writeEnd);
  }

  ~TPeerProcess() {
    End();
    if (process_ != nullptr) CloseHandle(process_);
    if (output_ != nullptr) CloseHandle(output_);
  }

  TPeerProcess(const TPeerProcess&) = delete;
  TPeerProcess& operator=(const TPeerProcess&) = delete;

  bool Started() const { return process_ != nullptr; }
  uint32_t Pid() const { return pid_; }

  // The next line the peer printed, without its line end; kNoLine when none came within `limit`
  // or the peer has ended without one.
  std::string NextLine(std::chrono::milliseconds limit = kDeadline) {
    WaitFor([this] { return !TakeWaitingOutput() || pending_.find('\n') != npos; }, limit);
    const std::size_t end = pending_.find('\n');
    if (end == npos) return kNoLine;
    std::string line = pending_.substr(0, end);
    pending_.erase(0, end + 1);
    // Its C runtime writes text-mode line ends.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  // The peer's exit code once it has ended within `limit`; -1 while it still runs.
  int64_t ExitCode(std::chrono::milliseconds limit = kDeadline) const {
    DWORD code = 0;
    if (process_ == nullptr ||
        WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process_, &code))
      return -1;
    return code;
  }

  // Ends the peer if it still runs and waits until it has. The handle stays open, as a
  // program watching another would keep it: the system keeps the ended process's object, and
  // its exit code, until the object goes.
  void End() {
    if (process_ == nullptr) return;
    TerminateProcess(process_, kEndedByTest);
    WaitForSingleObject(process_, static_cast<DWORD>(kDeadline.count() * 1000));
  }

 private:
  static constexpr std::size_t npos = std::string::npos;

  // Appends what the pipe holds now without waiting; false once the peer has ended and all of
  // its output has been taken.
  bool TakeWaitingOutput() {
    DWORD waiting = 0;
    if (output_ == nullptr || !PeekNamedPipe(output_, nullptr, 0, nullptr, &waiting, nullptr))
      return false;
    if (waiting == 0) return true;
    std::string bytes(waiting, '\0');
    DWORD count = 0;
    if (!ReadFile(output_, bytes.data(), waiting, &count, nullptr)) return false;
    pending_.append(bytes, 0, count);
    return true;
  }

  HANDLE process_ = nullptr;
  HANDLE output_ = nullptr;
  uint32_t pid_ = 0;
  std::string pending_;
};

}  // namespace orlimbex::test
