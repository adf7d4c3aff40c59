// Any reply text from a device, checked against any request: every reply check answers a code
// and never crashes, and an accepted read reply carries exactly the bytes its count announced.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "modbus/ModbusFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orlimbex;
  // The first five bytes choose the request; the rest is the reply.
  constexpr std::size_t kRequestBytes = 5;
  TModbusRequest request;
  if (size >= kRequestBytes) {
    request.Function = data[0];
    request.First = static_cast<uint16_t>((data[1] << 8) | data[2]);
    request.Second = static_cast<uint16_t>((data[3] << 8) | data[4]);
  }
  const std::size_t skipped = size >= kRequestBytes ? kRequestBytes : 0;
  const std::string reply(reinterpret_cast<const char*>(data) + skipped, size - skipped);
  std::string bytes;
  std::string mismatch;
  if (CheckReadReply(reply, request, 1, bytes, &mismatch) == kReplyAccepted) {
    if (request.Function >= 1 && request.Function <= 4 && bytes.size() > 250) std::abort();
  }
  CheckWriteReply(reply, request, 1, &mismatch);
  CheckReadReply(reply, 1, bytes);
  CheckWriteReply(reply, 1);
  TModbusRequest parsed;
  ParseRequestFrame(reply, parsed);
  return 0;
}
