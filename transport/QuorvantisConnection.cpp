#include "transport/QuorvantisConnection.h"

#include <string>

#include "base/Cp1251.h"
#include "description/DevicePropertyList.h"
#include "kernel/TerminalDataClass.h"
#include "platform/IcmpEcho.h"

namespace orlimbex {

namespace {

// The echo carries as many data bytes as the devices have always been pinged with.
constexpr std::size_t kEchoDataSize = 32;

const std::string& NoAddressText() {
  static const std::string text = Cp1251FromUtf8("IP адрес не определен или не верен.");
  return text;
}

const std::string& PingSucceededText() {
  static const std::string text = Cp1251FromUtf8("ICMP запрос прошел успешно!");
  return text;
}

const std::string& PingFailedText() {
  static const std::string text =
      Cp1251FromUtf8("Ошибка контроля связи по протоколу ICMP. Устройство не доступно.");
  return text;
}

}  // namespace

TQuorvantisConnection::TQuorvantisConnection(const TDevicePropertyList&) {}

void TQuorvantisConnection::DescribeConnection(TTerminalDataClass*) {}

bool TQuorvantisConnection::CloseAfterCycle() const {
  return true;
}

bool TQuorvantisConnection::CheckPingFor(const std::string& deviceIPAddress, int32_t pingTimeOut,
                                         bool icmpOnConnect, TTerminalDataClass* Log) const {
  if (!icmpOnConnect) return true;
  try {
    if (deviceIPAddress.empty()) {
      AddLineTo(Log, NoAddressText());
      return false;
    }
    const bool reached = Ping(deviceIPAddress, pingTimeOut, stop_) >= 0;
    AddLineTo(Log, deviceIPAddress + ": " + (reached ? PingSucceededText() : PingFailedText()));
    return reached;
  } catch (...) {
    AddFaultLine(Log, "ICMP check");
    return false;
  }
}

bool UsesTcpTransport(const TDevicePropertyList& properties) {
  const std::string type = properties.GetValue("TypeOfConnection", "");
  return type == "TCP/IP" || type == "TCP/RTU";
}

int32_t Ping(const std::string& address, int32_t timeoutMs, const TStopToken& stop) {
  try {
    TIcmpEcho echo;
    if (!echo.IsOpen()) return -1;
    // A negative time-out would be an endless wait to the system; nobody means that.
    const uint32_t wait = timeoutMs < 0 ? 0 : static_cast<uint32_t>(timeoutMs);
    uint32_t roundTrip = 0;
    std::string source;
    if (!echo.Send(address, kEchoDataSize, wait, roundTrip, source, stop)) return -1;
    if (source != address) return -1;
    return roundTrip > INT32_MAX ? INT32_MAX : static_cast<int32_t>(roundTrip);
  } catch (...) {
    return -1;
  }
}

}  // namespace orlimbex
