/*
 * Passes each shutdown problem as one line to TDriverLog::Write.
 */
#include "shell/ShutdownReport.h"

#include "shell/DriverLog.h"

namespace orlimbex {

void ReportShutdownProblem(const std::string& text) {
  TDriverLog::Write(text);
}

}  // namespace orlimbex
