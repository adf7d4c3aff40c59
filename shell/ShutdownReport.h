// Where the driver says what went wrong while it stopped. Nobody watches a driver's window while
// it goes down, and the kernel's error list may already be out of reach, so the words go to the
// driver's log file beside the executable and to the process's error output.
#pragma once

#include <string>

namespace orlimbex {

// One line, prefixed with the program's name; written at once, since the process may end next.
void ReportShutdownProblem(const std::string& text);

}  // namespace orlimbex
