// Text of the command-line tools, which speak UTF-8 on both systems. A Windows console shows
// characters, not bytes: it is given them through the wide console call, whatever its code
// page. A file or a pipe gets the UTF-8 bytes, as on Linux, where a terminal takes them too.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#if defined(__MINGW32__)
#define ORLIMBEX_PRINTF_FORMAT(formatIndex, firstIndex) \
  __attribute__((format(__MINGW_PRINTF_FORMAT, formatIndex, firstIndex)))
#else
#define ORLIMBEX_PRINTF_FORMAT(formatIndex, firstIndex) \
  __attribute__((format(printf, formatIndex, firstIndex)))
#endif

namespace orlimbex {

// The program's name and arguments as UTF-8. Windows reads them from the wide command line:
// the narrow ones hold only what the ANSI code page can, and in that code page.
std::vector<std::string> ProgramArguments(int argc, char** argv);
// Whether `stream` is a console, which takes characters, rather than a file or a pipe, which
// takes bytes. Never on Linux.
bool StreamIsConsole(std::FILE* stream);
// Writes UTF-8 text to `stream` in the form its reader shows.
void WriteText(std::FILE* stream, std::string_view utf8);
// std::fprintf through WriteText.
void PrintText(std::FILE* stream, const char* format, ...) ORLIMBEX_PRINTF_FORMAT(2, 3);

}  // namespace orlimbex
