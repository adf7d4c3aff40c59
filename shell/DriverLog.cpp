#include "shell/DriverLog.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "base/DateTime.h"
#include "platform/Clock.h"
#include "platform/FilePath.h"
#include "platform/Process.h"

namespace orlimbex {

namespace {

// Threads may report while the main thread stops; the lines must not interleave.
std::mutex& LogMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& LogFileName() {
  static std::string name;
  return name;
}

// The file moves aside before a line would take it past the bound, so it is never cut in the
// middle of a line and its older part stays readable in NAME.log.1.
void MakeRoom(const std::string& fileName, std::size_t lineBytes) {
  std::error_code error;
  const std::filesystem::path path = FilePath(fileName);
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size + lineBytes <= TDriverLog::kMaxBytes) return;
  std::filesystem::rename(path, FilePath(fileName + ".1"), error);
}

}  // namespace

void TDriverLog::UseProject(const std::string& projectName) {
  UseFile(PathBesideExecutable(projectName + ".log"));
}

void TDriverLog::UseFile(const std::string& pathText) {
  const std::lock_guard<std::mutex> lock(LogMutex());
  LogFileName() = pathText;
}

std::string TDriverLog::FileName() {
  const std::lock_guard<std::mutex> lock(LogMutex());
  return LogFileName();
}

void TDriverLog::Write(const std::string& utf8Line, bool alsoToErrorOutput) {
  try {
    if (alsoToErrorOutput) {
      std::fprintf(stderr, "Orlimbex: %s\n", utf8Line.c_str());
      std::fflush(stderr);
    }
    const std::lock_guard<std::mutex> lock(LogMutex());
    const std::string& fileName = LogFileName();
    if (fileName.empty()) return;
    const std::string line = FormatDateTime(NowAsDays()) + "  [" +
                             std::to_string(GetCurrentProcessId()) + "]  " + utf8Line + "\n";
    MakeRoom(fileName, line.size());
    std::ofstream file(FilePath(fileName), std::ios::binary | std::ios::app);
    file << line;
  } catch (const std::exception& error) {
    // Out of memory or a broken file system: the error output is all that is left.
    std::fprintf(stderr, "Orlimbex: the log could not be written: %s\n", error.what());
  }
}

}  // namespace orlimbex
