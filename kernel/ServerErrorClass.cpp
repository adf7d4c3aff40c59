#include "kernel/ServerErrorClass.h"

#include <iterator>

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

std::vector<TServerErrorClass::TReport> TServerErrorClass::TakeReports() {
  std::lock_guard<std::mutex> guard(queueLock_);
  std::vector<TReport> reports(std::make_move_iterator(queue_.begin()),
                               std::make_move_iterator(queue_.end()));
  queue_.clear();
  return reports;
}

void TServerErrorClass::Send(int32_t code, const std::string& text) {
  // The kernel's record holds 255 characters; the window gets the whole text.
  intercom_->Errors.Add(code, text);
  const uint32_t window = WindowHandle;
  if (window == 0 || (stopping_ != nullptr && stopping_->Raised())) return;
  {
    std::lock_guard<std::mutex> guard(queueLock_);
    if (queue_.size() >= kQueueLimit) queue_.pop_front();
    queue_.push_back({code, text});
  }
  // The second parameter still points at the text for a receiver inside this process; the
  // driver's own windows take it from the queue instead.
  TWindowDispatcher::SendMessage(window, kErrorLogMessage, static_cast<uint32_t>(code),
                                 reinterpret_cast<uintptr_t>(text.c_str()));
}

}  // namespace orlimbex
