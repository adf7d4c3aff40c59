// Process identity and liveness, standing in for the Windows process calls the driver makes.
// Windows: GetCurrentProcessId, GetProcessVersion, GetModuleFileNameW.
#pragma once

#include <cstdint>
#include <string>

namespace orlimbex {

uint32_t GetCurrentProcessId();
// Non-zero while a process with this id exists (even one we may not signal); 0 for id 0, for
// ids the system cannot hold and for processes that are gone.
uint32_t GetProcessVersion(uint32_t pid);
// The folder of the running executable, without a trailing separator; empty when it cannot be
// read.
std::string ExecutableDirectory();
// The path of `fileName` in that folder, joined with the system's separator; empty when the
// folder cannot be read.
std::string PathBesideExecutable(const std::string& fileName);

// For the command-line tools: whether standard output is a terminal (a live view) rather than a
// file or a pipe (a log).
bool StandardOutputIsTerminal();
// For the command-line tools: a reader of standard output that has gone away makes writes fail
// instead of ending the process (Linux: SIGPIPE ignored; Windows has no such signal).
void IgnoreBrokenPipes();

}  // namespace orlimbex
