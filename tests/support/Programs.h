// Where the tests find the programs they start (devsim, kernelsim, orlimbex-tool, the driver).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/Process.h"

namespace orlimbex::test {

// ORLIMBEX_BIN when ctest sets it; otherwise the bin folder of the build this test program
// belongs to (test programs land in <build>/tests), so a test run by hand from any folder
// starts the programs of its own build.
inline std::string BinaryDir() {
  const char* bin = std::getenv("ORLIMBEX_BIN");
  return bin != nullptr ? bin : ExecutableDirectory() + "/../bin";
}

// BinaryDir()/name. A test cannot go on without it, and what it would do next with a program
// that never started (write to a closed socket, read an empty port) hides the cause, so a
// missing one ends the test at once: GoogleTest reports the exception with this text.
inline std::string Program(const std::string& name) {
  const std::string path = BinaryDir() + "/" + name;
  if (access(path.c_str(), X_OK) != 0) {
    const char* from = std::getenv("ORLIMBEX_BIN") != nullptr ? "ORLIMBEX_BIN" : "the build";
    throw std::runtime_error(name + " not found: " + path + " (folder from " + from + ")");
  }
  return path;
}

}  // namespace orlimbex::test
