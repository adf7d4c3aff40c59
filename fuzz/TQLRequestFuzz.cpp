// Any bytes as a remote client's request to the driver itself: answered or refused, never a
// crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "engine/ExternalRequestHeader.h"
#include "engine/RemoteClient.h"
#include "engine/ThreadsList.h"
#include "kernel/TerminalDataClass.h"
#include "shell/ModbusDriver.h"

namespace {

using namespace orlimbex;

constexpr std::size_t kRequestKind = 270;
constexpr std::size_t kBodyLength = 303;
constexpr int32_t kRequestKindTQL = 1;

class TRecordingClient : public TRemoteClient {
 public:
  bool Connected() const override { return true; }
  bool Send(std::string_view bytes) override {
    Sent += bytes;
    return true;
  }
  std::string Sent;
};

}  // namespace

// First byte: bit 0 makes the header a TQL request whose length matches the body, so that most
// inputs get past the length check to the parser. Then the 311-byte header (zeros where the
// input is shorter), then the body.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool matchLength = (data[0] & 1) != 0;
  ++data;
  --size;

  TExternalRequestHeader header;
  const std::size_t headerBytes = size < header.Bytes.size() ? size : header.Bytes.size();
  std::memcpy(header.Bytes.data(), data, headerBytes);
  const std::string body(reinterpret_cast<const char*>(data) + headerBytes, size - headerBytes);
  if (matchLength) {
    const int32_t kind = kRequestKindTQL;
    const uint32_t length = static_cast<uint32_t>(body.size());
    std::memcpy(header.Bytes.data() + kRequestKind, &kind, sizeof(kind));
    std::memcpy(header.Bytes.data() + kBodyLength, &length, sizeof(length));
  }
  // The message as received: the header followed by the body.
  const std::string message =
      std::string(reinterpret_cast<const char*>(header.Bytes.data()), header.Bytes.size()) + body;

  // The driver itself makes the devices, without a kernel.
  static TModbus_Driver factory;
  static TThreadsList threads(factory, factory.Context, "Orlimbex fuzz");
  TRecordingClient client;
  TTerminalDataClass log;
  std::string answer;
  threads.ProcessTQLRequest(&client, header, message, &log, answer);
  threads.DoExternalRequest(&client, header, message, &log, answer);
  return 0;
}
