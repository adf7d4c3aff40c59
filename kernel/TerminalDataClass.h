// A terminal text buffer: the progress log that devices, connections, threads and the error
// reporter append lines to, and that the window and the kernel's terminal blocks show.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace orlimbex {

class TTerminalDataClass {
 public:
  static constexpr std::size_t kBufferSize = 40961;  // at most 40960 characters and a zero

  TTerminalDataClass();

  void Clear();
  // Appends the line, preceded by CR LF when the buffer is not empty. A line that does not fit
  // is dropped whole: the buffer never scrolls, its owner clears it at each cycle.
  void AddLine(std::string_view text);
  std::string GetText() const;

 private:
  mutable std::mutex mutex_;  // the window reads while the owning thread appends
  std::string text_;
};

// Appends the line when there is a log: callers are given none when nothing is to be logged.
void AddLineTo(TTerminalDataClass* log, std::string_view line);

// For a catch that goes on: appends "ERROR: <where>: " and what the exception in flight says,
// so that a fault that was survived still shows in the device's terminal. Never throws.
void AddFaultLine(TTerminalDataClass* log, std::string_view where) noexcept;

// Every byte as "(" + two upper-case hex digits + ")": "(3A)(30)(31)" for ":01".
std::string PrintableFrame(std::string_view frame);
// Bytes of a text protocol as they read: printable characters as they are, CR LF as "(CRLF)",
// any other byte as PrintableFrame writes it: ":01(CRLF)", ":01(00)".
std::string ReadableBytes(std::string_view bytes);

}  // namespace orlimbex
