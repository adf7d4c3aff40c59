// The fixed 311-byte header of a request from a remote client, carried unchanged to the device.
#pragma once

#include <array>
#include <cstdint>

namespace orlimbex {

struct TExternalRequestHeader {
  std::array<uint8_t, 311> Bytes{};
};

// A remote client's connection, through which an external request is answered.
class TRemoteClient;

}  // namespace orlimbex
