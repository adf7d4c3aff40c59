// Any tag address text from the kernel's memory: parse it, never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kernel/TagAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string domain;
  std::string stringAddress;
  int32_t device = 0;
  int32_t address = 0;
  orlimbex::ParseTagAddress(std::string(reinterpret_cast<const char*>(data), size), domain, device,
                            stringAddress, address);
  return 0;
}
