// Runs the build's orlimbex-tool (test::Program) for the tools' tests.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "tests/support/Programs.h"

namespace orlimbex::testing {

struct RunResult {
  std::string output;  // stdout and stderr together
  int status = -1;
};

// `arguments` are shell-quoted as on a command line.
inline RunResult RunTool(const std::string& arguments) {
  const std::string command = test::Program("orlimbex-tool") + " " + arguments + " 2>&1";
  RunResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    result.output.append(buffer, got);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace orlimbex::testing
