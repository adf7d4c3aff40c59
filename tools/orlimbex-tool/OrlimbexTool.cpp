// orlimbex-tool: checks and one-off operations for integrators.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ConsoleText.h"
#include "tools/orlimbex-tool/CheckCfgCommand.h"
#include "tools/orlimbex-tool/CheckEddCommand.h"
#include "tools/orlimbex-tool/EvalCommand.h"
#include "tools/orlimbex-tool/FrameCommand.h"
#include "tools/orlimbex-tool/PollCommand.h"

namespace {

void PrintHelp(FILE* out) {
  orlimbex::WriteText(
      out,
      "usage: orlimbex-tool COMMAND [ARGUMENTS]\n"
      "commands:\n"
      "  check-cfg DIR                load DIR/Orlimbex.cfg with DIR/Orlimbex.edd, print devices\n"
      "  check-edd FILE               load a device description file, print errors or contents\n"
      "  eval 'FORMULA' [--value V]   evaluate a formula as the driver does\n"
      "  frame read|write|check ...    build a request frame or check a reply\n"
      "  poll DIR DEVICE [--cycles N]   poll one device of a project without a kernel\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Paths and names arrive as UTF-8, as they do on Linux, whatever the system's code page.
  const std::vector<std::string> words = orlimbex::ProgramArguments(argc, argv);
  if (words.size() < 2) {
    PrintHelp(stderr);
    return 2;
  }
  const std::string command = words[1];
  const std::vector<std::string> arguments(words.begin() + 2, words.end());
  if (command == "check-cfg") return orlimbex::RunCheckCfgCommand(arguments);
  if (command == "check-edd") return orlimbex::RunCheckEddCommand(arguments);
  if (command == "eval") return orlimbex::RunEvalCommand(arguments);
  if (command == "frame") return orlimbex::RunFrameCommand(arguments);
  if (command == "poll") return orlimbex::RunPollCommand(arguments);
  if (command == "help" || command == "--help" || command == "-h") {
    PrintHelp(stdout);
    return 0;
  }
  orlimbex::PrintText(stderr, "orlimbex-tool: unknown command '%s'\n", command.c_str());
  PrintHelp(stderr);
  return 2;
}
