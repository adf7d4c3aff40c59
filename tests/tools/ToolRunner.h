// Runs build/bin/orlimbex-tool (ORLIMBEX_BIN from the test harness) for the tools' tests.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace orlimbex::testing {

struct RunResult {
  std::string output;  // stdout and stderr together
  int status = -1;
};

// `arguments` are shell-quoted as on a command line.
inline RunResult RunTool(const std::string& arguments) {
  const char* bin = std::getenv("ORLIMBEX_BIN");
  const std::string command =
      std::string(bin != nullptr ? bin : "build/bin") + "/orlimbex-tool " + arguments + " 2>&1";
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
