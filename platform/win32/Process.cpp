#include "platform/Process.h"

#include <vector>

#include "platform/FilePath.h"
#include "platform/win32/WindowsApi.h"

namespace orlimbex {

namespace {
// What a 4.0-subsystem program reports, given for a process that exists but may not be asked.
constexpr uint32_t kProcessVersion = 0x00040000;
// The longest path the system hands out.
constexpr std::size_t kLongestPath = 32768;

// Whether a process that refused to be read has ended: one that some handle keeps after its end
// refuses just like another user's living process. A gone one is an invalid id.
bool HasEnded(uint32_t pid) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return GetLastError() != ERROR_ACCESS_DENIED;
  const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// The wide name: the ANSI one has "?" for every character its code page lacks.
std::wstring ExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return std::wstring(buffer.data(), length);
    // A path cut to the buffer fills it: read it again into a larger one.
    if (buffer.size() >= kLongestPath) return {};
    buffer.resize(buffer.size() * 4);
  }
}

}  // namespace

uint32_t GetCurrentProcessId() {
  return ::GetCurrentProcessId();
}

uint32_t GetProcessVersion(uint32_t pid) {
  // The system answers 0 with this process's own version.
  if (pid == 0) return 0;
  const DWORD version = ::GetProcessVersion(pid);
  if (version != 0) return version;
  // Another user's process that we may not open still exists.
  if (GetLastError() != ERROR_ACCESS_DENIED) return 0;
  return HasEnded(pid) ? 0 : kProcessVersion;
}

std::string ExecutableDirectory() {
  // Cut while wide: in a double-byte code page a backslash byte can be half of a letter.
  const std::wstring path = ExecutablePath();
  const std::size_t separator = path.rfind(L'\\');
  if (separator == std::wstring::npos) return {};
  return PathText(std::filesystem::path(path.substr(0, separator)));
}

std::string PathBesideExecutable(const std::string& fileName) {
  const std::string directory = ExecutableDirectory();
  return directory.empty() ? std::string() : directory + "\\" + fileName;
}

bool StandardOutputIsTerminal() {
  // Only a console has a console mode; files, pipes and the NUL device have none.
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != FALSE;
}

void IgnoreBrokenPipes() {
  // A write to a pipe whose reader has gone fails with an error code; no signal ends the process.
}

}  // namespace orlimbex
