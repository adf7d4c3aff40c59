// The error reporter the driver uses: every report goes to the kernel's error list and, as a
// synchronous message 1246, to the main window's log.
#pragma once

#include "kernel/DriverErrorClass.h"

namespace orlimbex {

class TIntercomInterface;

class TServerErrorClass : public TDriverErrorClass {
 public:
  static constexpr uint32_t kErrorLogMessage = 1246;  // WM_USER + 222

  explicit TServerErrorClass(TIntercomInterface* intercom) : intercom_(intercom) {}

  void Report(int32_t Code, int32_t Param, const std::exception* Error = nullptr) override;
  void ReportText(int32_t Code, const std::string& Text) override;

 private:
  void Send(int32_t code, const std::string& text);

  TIntercomInterface* intercom_;
};

}  // namespace orlimbex
