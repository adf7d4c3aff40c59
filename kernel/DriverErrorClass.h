// Error reporting: a code, optionally a parameter, and a text (given, taken from an exception,
// or looked up from the code). The base logs into its own terminal buffer; the server kind
// (TServerErrorClass) sends reports to the kernel's error list and the main window.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "kernel/TerminalDataClass.h"

namespace orlimbex {

class TDriverErrorClass {
 public:
  static constexpr std::size_t kMaxTextLength = 1024;

  TDriverErrorClass() = default;
  virtual ~TDriverErrorClass() = default;
  TDriverErrorClass(const TDriverErrorClass&) = delete;
  TDriverErrorClass& operator=(const TDriverErrorClass&) = delete;

  // Appends "code: text" to Terminal.
  virtual void AddToLog(int32_t Code, const std::string& Text);
  // The text is the exception's message when one is given, else ErrorText(Code, Param).
  virtual void Report(int32_t Code, int32_t Param, const std::exception* Error = nullptr);
  virtual void ReportText(int32_t Code, const std::string& Text);
  // The message table (code page 1251); "%d" is replaced by Param.
  virtual void ErrorText(int32_t Code, int32_t Param, std::string& Text);

  bool Enabled = true;
  TTerminalDataClass Terminal;
  uint32_t WindowHandle = 0;  // window that receives message 1246 for each report
};

}  // namespace orlimbex
