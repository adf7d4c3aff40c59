// One use of Windows Sockets for as long as the object lives. The library counts the starts of
// the whole process, so it is ended only after a start that succeeded: another would end some
// other user's sockets instead.
#pragma once

// The lean windows.h leaves out the old winsock.h, so Windows Sockets 2 can follow it.
#include "platform/win32/WindowsApi.h"

#include <winsock2.h>

namespace orlimbex {

class TSocketsUse {
 public:
  // The version asked for, as MAKEWORD(major, minor).
  explicit TSocketsUse(WORD version = MAKEWORD(2, 2)) {
    WSADATA data;
    started_ = WSAStartup(version, &data) == 0;
  }
  ~TSocketsUse() {
    if (started_) WSACleanup();
  }
  TSocketsUse(const TSocketsUse&) = delete;
  TSocketsUse& operator=(const TSocketsUse&) = delete;

  bool Started() const { return started_; }

 private:
  bool started_ = false;
};

}  // namespace orlimbex
