/*
 * Formats printf-style arguments into a std::string and passes it to WriteText, so formatted
 * output takes the same path as plain text.
 */
#include "platform/ConsoleText.h"

#include <cstdarg>

namespace orlimbex {

namespace {

std::string FormatText(const char* format, std::va_list arguments) {
  std::va_list sizing;
  // Measuring consumes a va_list, so the sizing pass uses a copy and the original stays usable for
  // the second vsnprintf.
  va_copy(sizing, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  if (length <= 0) return {};
  // Room for the terminating NUL that vsnprintf writes.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

void PrintText(std::FILE* stream, const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  const std::string text = FormatText(format, arguments);
  va_end(arguments);
  WriteText(stream, text);
}

}  // namespace orlimbex
