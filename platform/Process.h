// Process identity and liveness, standing in for the Windows process calls the driver makes.
#pragma once

#include <cstdint>
#include <string>

namespace orlimbex {

uint32_t GetCurrentProcessId();
// Non-zero while a process with this id exists (even one we may not signal); 0 for pid 0, for
// ids that do not fit a pid_t and for processes that are gone.
uint32_t GetProcessVersion(uint32_t pid);
// The folder of the running executable, without a trailing slash; empty when it cannot be read.
std::string ExecutableDirectory();

}  // namespace orlimbex
