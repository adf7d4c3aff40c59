/*
 * Carries the behaviour shared by the transports: echo handling for lines that return each
 * request, the optional ICMP reachability check and the choice of transport from a device's
 * properties. A transport's Write passes what went out whole to NoteSent, and its Read calls
 * ReadPastEcho. ReadPastEcho consumes that pending request, checks its echo piece by piece through
 * the virtual ReadOnce, and only then returns the reply. A failure ends as 0 or false with a log
 * line.
 */
#include "transport/QuorvantisConnection.h"

#include <algorithm>
#include <string>

#include "base/Cp1251.h"
#include "description/DevicePropertyList.h"
#include "kernel/TerminalDataClass.h"
#include "platform/Clock.h"
#include "platform/IcmpEcho.h"

namespace orlimbex {

namespace {

// The echo carries as many data bytes as the devices have always been pinged with.
constexpr std::size_t kEchoDataSize = 32;

// Each message is built once, on first use, and kept for the program's life.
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

// The line was set to return every request ("echo=1") and returned nothing of it, or something
// else: either way the exchange cannot be trusted.
const std::string& NoEchoText() {
  static const std::string text =
      Cp1251FromUtf8("Линия не вернула эхо запроса (echo=1): ответ не принят.");
  return text;
}

const std::string& EchoDiffersText() {
  static const std::string text =
      Cp1251FromUtf8("Эхо запроса искажено (echo=1), ошибка линии; получено: ");
  return text;
}

}  // namespace

TQuorvantisConnection::TQuorvantisConnection(const TDevicePropertyList&) {}

void TQuorvantisConnection::DescribeConnection(TTerminalDataClass*) {}

bool TQuorvantisConnection::CloseAfterCycle() const {
  return true;
}

void TQuorvantisConnection::NoteSent(std::string_view data) {
  // Only an echoing line keeps the request, and the copy replaces any earlier one.
  if (echo_) pendingEcho_.assign(data);
}

// The base reads nothing; a transport overrides this with its real read.
int32_t TQuorvantisConnection::ReadOnce(int32_t, std::string& data, TTerminalDataClass*) {
  data.clear();
  return 0;
}

int32_t TQuorvantisConnection::ReadPastEcho(int32_t timeOut, std::string& data,
                                            TTerminalDataClass* Log) {
  data.clear();
  // With no echo pending, this is a plain read.
  if (pendingEcho_.empty()) return ReadOnce(timeOut, data, Log);
  const std::string expected = std::move(pendingEcho_);
  // The request is moved out and the member cleared, so no later Read checks the same echo again,
  // even after a failure.
  pendingEcho_.clear();
  if (!TakeEcho(expected, timeOut, data, Log)) {
    data.clear();
    return 0;
  }
  // Bytes that followed the echo in its last read are returned as the reply's start.
  if (!data.empty()) return static_cast<int32_t>(data.size());
  // The device answers after its request has crossed the line: its time starts now.
  return ReadOnce(timeOut, data, Log);
}

bool TQuorvantisConnection::TakeEcho(const std::string& expected, int32_t timeOut,
                                     std::string& rest, TTerminalDataClass* Log) {
  const uint32_t start = GetTickCount();
  std::string got;
  while (got.size() < expected.size()) {
    // Every read gets only what is left of one time-out shared by the whole echo: timeOut 1000
    // with 700 ms spent leaves 300.
    const int64_t left = static_cast<int64_t>(timeOut) - (GetTickCount() - start);
    std::string piece;
    if (left <= 0 || ReadOnce(static_cast<int32_t>(left), piece, Log) < 1) break;
    got += piece;
    const std::size_t compared = std::min(got.size(), expected.size());
    // Stops at the first differing byte rather than waiting out the time-out.
    if (got.compare(0, compared, expected, 0, compared) != 0) break;
  }
  const std::size_t compared = std::min(got.size(), expected.size());
  // Checked again because the loop also ends on a time-out or a failed read.
  if (got.compare(0, compared, expected, 0, compared) != 0) {
    AddLineTo(Log, EchoDiffersText() + ReadableBytes(got));
    return false;
  }
  if (got.size() < expected.size()) {
    // An empty result means nothing came; a partial one is logged as distorted.
    AddLineTo(Log, got.empty() ? NoEchoText() : EchoDiffersText() + ReadableBytes(got));
    return false;
  }
  // If 8 bytes were expected and 11 arrived, the last 3 begin the reply.
  rest = got.substr(expected.size());
  return true;
}

bool TQuorvantisConnection::CheckPingFor(const std::string& deviceIPAddress, int32_t pingTimeOut,
                                         bool icmpOnConnect, TTerminalDataClass* Log) const {
  // With the check off, no address is needed.
  if (!icmpOnConnect) return true;
  try {
    if (deviceIPAddress.empty()) {
      AddLineTo(Log, NoAddressText());
      return false;
    }
    // Any non-negative round trip, 0 ms included, counts as reached.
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
  // The comparison is exact and case-sensitive, so "tcp/ip" selects the serial port.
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
    // A round trip above INT32_MAX is clamped, so the result never turns negative and never reads
    // as a failure.
    return roundTrip > INT32_MAX ? INT32_MAX : static_cast<int32_t>(roundTrip);
  } catch (...) {
    return -1;
  }
}

}  // namespace orlimbex
