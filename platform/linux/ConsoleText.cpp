#include "platform/ConsoleText.h"

namespace orlimbex {

// Arguments, terminals, files and pipes all carry UTF-8 bytes here.

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool StreamIsConsole(std::FILE* /*stream*/) {
  return false;
}

void WriteText(std::FILE* stream, std::string_view utf8) {
  std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

}  // namespace orlimbex
