#include "kernel/ServerErrorClass.h"

#include "kernel/IntercomInterface.h"
#include "platform/WindowDispatcher.h"

namespace orlimbex {

void TServerErrorClass::Report(int32_t Code, int32_t Param, const std::exception* Error) {
  if (!Enabled || intercom_ == nullptr || !intercom_->Connected()) return;
  std::string text;
  if (Error != nullptr) {
    text = Error->what();
  } else {
    ErrorText(Code, Param, text);
  }
  Send(Code, text);
}

void TServerErrorClass::ReportText(int32_t Code, const std::string& Text) {
  if (!Enabled || intercom_ == nullptr || !intercom_->Connected()) return;
  Send(Code, Text);
}

void TServerErrorClass::Send(int32_t code, const std::string& text) {
  // The kernel's record holds 255 characters; the window gets the whole text.
  intercom_->Errors.Add(code, text);
  if (WindowHandle != 0) {
    // `text` outlives the synchronous send, as the window reads it in place.
    TWindowDispatcher::SendMessage(WindowHandle, kErrorLogMessage, static_cast<uint32_t>(code),
                                   reinterpret_cast<uintptr_t>(text.c_str()));
  }
}

}  // namespace orlimbex
