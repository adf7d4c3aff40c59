// Any reply text from a device: both reply checks answer a code, never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "modbus/ModbusFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  std::string bytes;
  orlimbex::CheckReadReply(reply, 1, bytes);
  orlimbex::CheckWriteReply(reply, 1);
  return 0;
}
