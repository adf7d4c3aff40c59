#include "kernel/TerminalDataClass.h"

#include "base/Text.h"

namespace orlimbex {

TTerminalDataClass::TTerminalDataClass() {
  // Room for the whole buffer at once: appending never reallocates.
  text_.reserve(kBufferSize);
}

void TTerminalDataClass::Clear() {
  std::lock_guard lock(mutex_);
  text_.clear();
}

void TTerminalDataClass::AddLine(std::string_view text) {
  std::lock_guard lock(mutex_);
  const std::size_t separator = text_.empty() ? 0 : 2;
  // The room check counts the whole line even past a zero byte, but the buffer is zero-terminated
  // text, so a zero byte ends what is shown.
  if (text_.size() + separator + text.size() + 2 >= kBufferSize) return;
  if (separator != 0) text_ += "\r\n";
  text_.append(text.substr(0, text.find('\0')));
}

std::string TTerminalDataClass::GetText() const {
  std::lock_guard lock(mutex_);
  return text_;
}

void AddLineTo(TTerminalDataClass* log, std::string_view line) {
  if (log != nullptr) log->AddLine(line);
}

void AddFaultLine(TTerminalDataClass* log, std::string_view where) noexcept {
  if (log == nullptr) return;
  try {
    log->AddLine("ERROR: " + std::string(where) + ": " + CurrentExceptionText());
  } catch (...) {
    // Out of memory for the message: a fixed text fits the buffer reserved up front.
    log->AddLine("ERROR: internal fault");
  }
}

std::string PrintableFrame(std::string_view frame) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(frame.size() * 4);
  for (const char character : frame) {
    const auto byte = static_cast<unsigned char>(character);
    text += '(';
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0x0F];
    text += ')';
  }
  return text;
}

std::string ReadableBytes(std::string_view bytes) {
  constexpr unsigned char kFirstPrintable = 0x20;
  constexpr unsigned char kLastPrintable = 0x7E;
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (bytes.substr(i, 2) == "\r\n") {
      text += "(CRLF)";
      ++i;
    } else if (byte >= kFirstPrintable && byte <= kLastPrintable) {
      text += bytes[i];
    } else {
      text += PrintableFrame(bytes.substr(i, 1));
    }
  }
  return text;
}

}  // namespace orlimbex
