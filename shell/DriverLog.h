// The driver's own log file, NAME.log beside its executable (Orlimbex.log): what went wrong while
// it started or stopped, and why it ended without running. A Windows program started by the
// kernel has no error output, and a service's output may go nowhere, so this is where an
// integrator finds it. Lines are appended, each with the local date and time and the process id;
// the file never grows much past kMaxBytes: before it would, the file moves to NAME.log.1 (one
// older file kept) and a new one starts.
#pragma once

#include <cstdint>
#include <string>

namespace orlimbex {

class TDriverLog {
 public:
  static constexpr std::uintmax_t kMaxBytes = 256 * 1024;

  // The log beside the executable, named after the project ("Orlimbex" → Orlimbex.log). Until
  // this is called, lines go to the error output only.
  static void UseProject(const std::string& projectName);
  // Appends one line (UTF-8) and writes it to the error output as well when `alsoToErrorOutput`.
  // Never throws; a file that cannot be written loses the line.
  static void Write(const std::string& utf8Line, bool alsoToErrorOutput = true);

  // The file a project's log goes to, and the same for a given folder (for tests).
  static std::string FileName();
  static void UseFile(const std::string& pathText);
};

}  // namespace orlimbex
