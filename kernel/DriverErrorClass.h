// Error reporting: a code, optionally a parameter, and a text (given, taken from an exception,
// or looked up from the code). The base logs into its own terminal buffer; the server kind
// (TServerErrorClass) sends reports to the kernel's error list and the main window.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "kernel/TerminalDataClass.h"

namespace orlimbex {

// The codes reports are made with. The message table (ErrorText) has a text for the codes from 0
// to -31; reports with the others bring their own text.
namespace error_code {
constexpr int32_t kNone = 0;
constexpr int32_t kGeneral = -1;  // the engine's and the loaders' own reports
constexpr int32_t kDuplicateTagAddress = -2;
constexpr int32_t kUnknownPrefix = -3;
constexpr int32_t kReinitialized = -4;
constexpr int32_t kNotInitialized = -5;
constexpr int32_t kBadParameters = -6;
constexpr int32_t kNotSupported = -7;
constexpr int32_t kCommandFailed = -8;  // the parameter is the command's address
constexpr int32_t kCrcError = -9;
constexpr int32_t kDeviceAddressError = -10;
constexpr int32_t kProtocolError = -11;
constexpr int32_t kDataLengthError = -12;
constexpr int32_t kNoAnswer = -13;
constexpr int32_t kPortOpenFailed = -14;
constexpr int32_t kPortWriteFailed = -15;
constexpr int32_t kTrayIconFailed = -16;  // the window's own text
constexpr int32_t kNoIndexOrLink = -20;   // hand-over of values to the kernel, own texts
constexpr int32_t kValueWriteFailed = -21;
constexpr int32_t kRecordUnreadable = -22;
constexpr int32_t kCommandImpossible = -24;
constexpr int32_t kUnknownBlockType = -31;
constexpr int32_t kBlockTagName = -32;  // a device's block tag is not in the tag database
}  // namespace error_code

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
