#include "platform/ConsoleText.h"

#include <io.h>

#include <algorithm>

#include "platform/win32/WideText.h"

// After windows.h, which it needs.
#include <shellapi.h>

namespace orlimbex {

namespace {

// Older consoles refuse one write of more than about 64 KiB; a line is far shorter.
constexpr std::size_t kConsoleChunk = 8192;

HANDLE StreamHandle(std::FILE* stream) {
  const int descriptor = _fileno(stream);
  if (descriptor < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

// The argv the runtime made, read in the ANSI code page: for a command line Windows cannot split.
std::vector<std::string> NarrowArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i)
    arguments.push_back(Utf8FromWide(WideFromCodePage(argv[i], CP_ACP)));
  return arguments;
}

void WriteConsoleText(HANDLE console, std::wstring_view text) {
  while (!text.empty()) {
    std::size_t count = std::min(text.size(), kConsoleChunk);
    // A character of two halves goes in one piece.
    if (count < text.size() && IS_HIGH_SURROGATE(text[count - 1])) --count;
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data(), static_cast<DWORD>(count), &written, nullptr) ||
        written == 0)
      return;
    text.remove_prefix(written);
  }
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return NarrowArguments(argc, argv);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i)
    arguments.push_back(Utf8FromWide(wide[i]));
  LocalFree(wide);
  return arguments;
}

bool StreamIsConsole(std::FILE* stream) {
  // Only a console has a console mode; files, pipes and the NUL device have none.
  DWORD mode = 0;
  const HANDLE handle = StreamHandle(stream);
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != FALSE;
}

void WriteText(std::FILE* stream, std::string_view utf8) {
  if (!StreamIsConsole(stream)) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    return;
  }
  // What the stream holds in its buffer was written before this.
  std::fflush(stream);
  WriteConsoleText(StreamHandle(stream), WideFromCodePage(utf8, CP_UTF8));
}

}  // namespace orlimbex
