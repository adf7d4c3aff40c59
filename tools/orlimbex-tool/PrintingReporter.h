// What the integrator's checks share: the driver's load reports kept and printed in full, the
// reason for a load that failed without one, and texts quoted for a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kernel/DriverErrorClass.h"

namespace orlimbex {

// Keeps every report instead of logging it, so all of them can be printed in full.
class TPrintingReporter : public TDriverErrorClass {
 public:
  void ReportText(int32_t Code, const std::string& Text) override;
  // One "code text" line per report, in UTF-8, to standard output.
  void PrintReports() const;

  std::vector<std::pair<int32_t, std::string>> Reports;
};

// Prints why a device description file did not load when the loader reported nothing: the
// driver keeps quiet there, an integrator should not. `command` names the subcommand.
void ExplainSilentDescriptionFailure(const char* command, const std::string& fileName);

// Prints that a path typed on the command line (UTF-8) cannot be written as the driver's path
// text: the system's code page lacks one of its characters and it has no short name.
void ExplainUnwritablePath(const char* command, const std::string& typed);
// The path typed on the command line as path text (FilePath.h) in `path`; false, having said
// why, when it cannot be written as one.
bool PathArgument(const char* command, const std::string& typed, std::string& path);

// A quoted, escaped UTF-8 rendering of a code page 1251 text: one item stays on one line
// even when a value spans several.
std::string QuoteForTerminal(const std::string& text);

}  // namespace orlimbex
