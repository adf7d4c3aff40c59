// The Python that runs a test's pymodbus script (an outside Modbus peer).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/DevSimProcess.h"

namespace orlimbex::test {

struct TPymodbusPython {
  std::string Python;      // the interpreter to run the script with; empty when none can
  bool Installed = false;  // some Python has pymodbus itself, even when it cannot run the script
  std::string Problem;     // why none can, for the test's message
};

// Imports pymodbus, then each module named on the command line; prints one line: "ok", "absent
// ERROR" (no pymodbus at all) or "broken MODULE: ERROR" (pymodbus without what a module needs,
// as with Debian's package when its recommended python3-serial-asyncio is left out).
inline constexpr const char* kPymodbusProbe =
    "import importlib, sys\n"
    "try:\n"
    "    import pymodbus\n"
    "except ImportError as error:\n"
    "    print('absent', error)\n"
    "    sys.exit(1)\n"
    "try:\n"
    "    for name in sys.argv[1:]:\n"
    "        importlib.import_module(name)\n"
    "except Exception as error:\n"
    "    print('broken', name + ':', type(error).__name__ + ':', error)\n"
    "    sys.exit(1)\n"
    "print('ok')\n";

// The first Python that imports every one of `modules` (those the test's script imports).
// Debian's own comes first: a python3 earlier on PATH (pyenv, a virtual environment) may lack
// the package. A pymodbus that is there but cannot import them is reported with the Python's
// own error, which names the missing module.
inline TPymodbusPython FindPymodbus(const std::vector<std::string>& modules) {
  const std::string brokenPrefix = "broken ";
  TPymodbusPython found;
  std::string broken;
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    std::vector<std::string> words = {python, "-c", kPymodbusProbe};
    words.insert(words.end(), modules.begin(), modules.end());
    TChildProcess probe(words);
    const std::string answer = probe.NextLine(std::chrono::seconds(30));
    if (answer == "ok") {
      found.Python = python;
      found.Installed = true;
      return found;
    }
    if (answer.rfind(brokenPrefix, 0) == 0 && broken.empty()) {
      found.Installed = true;
      broken = std::string(python) + " has pymodbus but cannot import " +
               answer.substr(brokenPrefix.size());
    }
  }
  found.Problem = found.Installed ? broken + " (scripts/setup installs what pymodbus needs)"
                                  : "pymodbus is not installed (Debian's python3-pymodbus; "
                                    "scripts/setup installs it)";
  return found;
}

}  // namespace orlimbex::test
