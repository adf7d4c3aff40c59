// A remote client's connection, through which an external request is answered.
#pragma once

#include <string_view>

namespace orlimbex {

class TRemoteClient {
 public:
  virtual ~TRemoteClient() = default;
  virtual bool Connected() const = 0;
  // Sends all bytes; false when the connection failed on the way.
  virtual bool Send(std::string_view bytes) = 0;
};

}  // namespace orlimbex
