#include "transport/QVTCPConnection.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "base/Cp1251.h"
#include "description/DevicePropertyList.h"
#include "kernel/TerminalDataClass.h"
#include "platform/Clock.h"

namespace orlimbex {

namespace {

constexpr int32_t kDefaultPort = 502;
constexpr int32_t kDefaultTimeOut = 1000;
constexpr int32_t kDefaultPingTimeOut = 500;
// Far more than any Modbus-ASCII reply; kept at the size devices have always been read with.
constexpr std::size_t kReceiveSize = 4049;
// The system's blocking connect can take minutes for a host that does not answer; a polling
// thread must not stall that long, nor give up on a slow network sooner than a second.
constexpr int32_t kMinimumConnectMs = 1000;
constexpr int32_t kNoConnection = -15;

const std::string& IoctlErrorText() {
  static const std::string text = Cp1251FromUtf8("Ошибка выполнения функции IOCTL.");
  return text;
}

}  // namespace

TQVTCPConnection::TQVTCPConnection(const TDevicePropertyList& properties)
    : TQuorvantisConnection(properties) {
  DeviceIPAddress = properties.GetValue("DeviceIPAddress", "");
  IPPort = properties.GetInt("IPPort", kDefaultPort);
  TimeOut = properties.GetInt("TimeOut", kDefaultTimeOut);
  PINGTimeOut = properties.GetInt("PINGTimeOut", kDefaultPingTimeOut);
  ICMPOnConnect = properties.GetBool("ICMPOnConnect", true);
}

TQVTCPConnection::~TQVTCPConnection() {
  Close(nullptr);
}

void TQVTCPConnection::DescribeConnection(TTerminalDataClass* Log) {
  try {
    AddLineTo(Log, "Connecting to " + DeviceIPAddress + " port " + std::to_string(IPPort));
  } catch (...) {
    AddFaultLine(Log, "TCP DescribeConnection");
  }
}

bool TQVTCPConnection::SettingsChanged(const TDevicePropertyList& properties) {
  try {
    // A device on a serial port must never be served by an open socket.
    return !UsesTcpTransport(properties) ||
           properties.GetValue("DeviceIPAddress", "") != DeviceIPAddress ||
           properties.GetInt("IPPort", kDefaultPort) != IPPort ||
           properties.GetInt("TimeOut", kDefaultTimeOut) != TimeOut;
  } catch (...) {
    return true;  // reconnecting is the safe answer when we cannot tell
  }
}

bool TQVTCPConnection::CheckPing(TTerminalDataClass* Log) {
  return CheckPingFor(DeviceIPAddress, PINGTimeOut, ICMPOnConnect, Log);
}

bool TQVTCPConnection::Open(TTerminalDataClass* Log) {
  try {
    if (!CheckPing(Log)) return false;
    Client.reset();
    auto client = std::make_unique<TTcpClientSocket>();
    const int32_t limit = TimeOut > kMinimumConnectMs ? TimeOut : kMinimumConnectMs;
    if (!client->Connect(DeviceIPAddress, IPPort, static_cast<uint32_t>(limit), stop_) ||
        !client->Connected())
      return false;
    Client = std::move(client);
    return true;
  } catch (...) {
    AddFaultLine(Log, "TCP Open");
    Client.reset();
    return false;
  }
}

bool TQVTCPConnection::Close(TTerminalDataClass* Log) {
  try {
    AddLineTo(Log, "Disconnect started...");
    ForgetSent();
    if (!Client) return true;
    Client->Close();
    Client.reset();
    AddLineTo(Log, "Disconnected");
  } catch (...) {
    AddFaultLine(Log, "TCP Close");
    Client.reset();
  }
  return true;
}

int32_t TQVTCPConnection::Read(int32_t timeOut, std::string& data, TTerminalDataClass* Log) {
  return ReadPastEcho(timeOut, data, Log);
}

int32_t TQVTCPConnection::ReadOnce(int32_t, std::string& data, TTerminalDataClass* Log) {
  try {
    data.clear();
    if (!Client) return 0;
    const uint32_t start = GetTickCount();
    int32_t available = Client->Available();
    if (available < 0) {
      AddLineTo(Log, IoctlErrorText());
      return 0;
    }
    while (available == 0) {
      // Waiting in poll rather than sleeping sees the reply the moment it lands; the slice ends
      // just past TimeOut, or soon enough to notice a stop.
      Client->WaitForData(WaitSliceMs(start));
      available = Client->Available();
      if (available < 0) {
        AddLineTo(Log, IoctlErrorText());
        return 0;
      }
      // Before the new count is looked at: bytes that came just as time ran out, or as the
      // driver began to stop, wait for the next read.
      if (static_cast<int64_t>(GetTickCount() - start) > static_cast<int64_t>(TimeOut) ||
          stop_.Stopped())
        return 0;
    }

    std::array<char, kReceiveSize> buffer;
    int32_t received = Client->Receive(buffer.data(), buffer.size());
    if (received <= 0) return 0;
    data.assign(buffer.data(), static_cast<std::size_t>(received));
    if (replyEnd_ == TReplyEnd::Frame && EndsWithCrLf(data))
      return static_cast<int32_t>(data.size());

    // Whatever follows within a millisecond belongs to the same reply.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    available = Client->Available();
    if (available < 0) {
      AddLineTo(Log, IoctlErrorText());
      return 0;
    }
    if (available > 0) {
      received = Client->Receive(buffer.data(), buffer.size());
      if (received > 0) data.append(buffer.data(), static_cast<std::size_t>(received));
    }
    return static_cast<int32_t>(data.size());
  } catch (...) {
    AddFaultLine(Log, "TCP Read");
    data.clear();
    return 0;
  }
}

int32_t TQVTCPConnection::WaitSliceMs(uint32_t start) const {
  const int64_t elapsed = static_cast<int64_t>(GetTickCount() - start);
  const int64_t untilPastTimeOut = static_cast<int64_t>(TimeOut) - elapsed + 1;
  return static_cast<int32_t>(std::clamp<int64_t>(untilPastTimeOut, 1, kStopPollMs));
}

int32_t TQVTCPConnection::Write(std::string_view data, TTerminalDataClass* Log) {
  try {
    ForgetSent();
    if (!Client) return kNoConnection;
    const int32_t sent = Client->Send(data);
    if (sent >= 0 && static_cast<std::size_t>(sent) == data.size()) NoteSent(data);
    return sent;
  } catch (...) {
    AddFaultLine(Log, "TCP Write");
    return kNoConnection;
  }
}

bool TQVTCPConnection::IsOpen() const {
  return Client != nullptr && Client->Connected();
}

}  // namespace orlimbex
