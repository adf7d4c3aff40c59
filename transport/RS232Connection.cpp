#include "transport/RS232Connection.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "description/DevicePropertyList.h"
#include "kernel/TerminalDataClass.h"
#include "platform/Clock.h"

namespace orlimbex {

namespace {

constexpr int32_t kDefaultTimeOut = 1000;
constexpr int32_t kDefaultBaudRate = 9600;
constexpr int32_t kDefaultStopBits = 0;
constexpr int32_t kDefaultByteSize = 8;
constexpr int32_t kDefaultParity = 256;
constexpr int32_t kDefaultPingTimeOut = 500;

// More than any read can find waiting in a Modbus-ASCII exchange (a frame is at most 513
// characters); a larger backlog is taken over several reads.
constexpr std::size_t kReadChunk = 1024;
// A line that never falls silent (a babbling device, noise on an open line) must neither hold the
// polling thread nor grow a reply without end: the read returns once it holds this much, far
// beyond the longest frame, and the engine's checks refuse it.
constexpr std::size_t kMaxReplyBytes = 8 * 1024;
// While a reply flows, each read waits some characters' line time, so that a wake-up brings
// several characters instead of one. A read after a pause that brings fewer characters than the
// pause could carry shows the line has gone quiet, and the next read looks for the end at once, so
// a reply's end is seen at most one pause late. Toward a frame end that is what a reply costs
// beyond the wire, so the pause stays short (at 115200 baud 0.3 ms); under the silence rule a
// reply already waits 35 ms after its last character, and a longer pause saves more wake-ups.
constexpr int64_t kPacingCharactersToFrameEnd = 3;
constexpr int64_t kPacingCharactersToSilence = 8;
// At slow speeds the same counts would be long pauses for little gain.
constexpr int64_t kMaxPacingMicros = 10000;
constexpr int64_t kMicrosPerSecond = 1000000;

// A one-byte read that finds nothing gives up after 10 + 25 = 35 ms, which is what ends a reply;
// a write of n bytes may take 50 + n ms.
TSerialTimeouts ExchangeTimeouts() {
  TSerialTimeouts timeouts;
  timeouts.ReadIntervalTimeout = 0xFFFFFFFFu;
  timeouts.ReadTotalTimeoutMultiplier = 10;
  timeouts.ReadTotalTimeoutConstant = 25;
  timeouts.WriteTotalTimeoutMultiplier = 1;
  timeouts.WriteTotalTimeoutConstant = 50;
  return timeouts;
}

}  // namespace

TRS232_Connection::TRS232_Connection(const TDevicePropertyList& properties)
    : TQuorvantisConnection(properties) {
  TimeOut = properties.GetInt("TimeOut", kDefaultTimeOut);
  PortName = properties.GetValue("RS232Port", "");
  BaudRate = static_cast<uint32_t>(properties.GetInt("RS232BaudRate", kDefaultBaudRate));
  StopBits = static_cast<uint16_t>(properties.GetInt("RS232StopBits", kDefaultStopBits));
  ByteSize = static_cast<uint16_t>(properties.GetInt("RS232ByteSize", kDefaultByteSize));
  Parity = static_cast<uint16_t>(properties.GetInt("RS232Parity", kDefaultParity));
  DeviceIPAddress = properties.GetValue("DeviceIPAddress", "");
  PINGTimeOut = properties.GetInt("PINGTimeOut", kDefaultPingTimeOut);
  ICMPOnConnect = properties.GetBool("ICMPOnConnect", false);
}

TRS232_Connection::~TRS232_Connection() {
  Close(nullptr);
}

void TRS232_Connection::DescribeConnection(TTerminalDataClass* Log) {
  try {
    AddLineTo(Log,
              "Connecting via " + PortName + " on speed " + std::to_string(BaudRate) + " bod/sec");
  } catch (...) {
    AddFaultLine(Log, "serial DescribeConnection");
  }
}

bool TRS232_Connection::SettingsChanged(const TDevicePropertyList& properties) {
  try {
    // The 16-bit settings compare as they were stored: bits the port never sees must not make
    // every cycle reopen it. A device reached over TCP must never be served by an open port,
    // whatever its serial settings say. Devices that spell one line differently share it.
    return UsesTcpTransport(properties) ||
           SerialLineKey(properties.GetValue("RS232Port", "")) != SerialLineKey(PortName) ||
           properties.GetInt("TimeOut", kDefaultTimeOut) != TimeOut ||
           static_cast<uint32_t>(properties.GetInt("RS232BaudRate", kDefaultBaudRate)) !=
               BaudRate ||
           static_cast<uint16_t>(properties.GetInt("RS232StopBits", kDefaultStopBits)) !=
               StopBits ||
           static_cast<uint16_t>(properties.GetInt("RS232ByteSize", kDefaultByteSize)) !=
               ByteSize ||
           static_cast<uint16_t>(properties.GetInt("RS232Parity", kDefaultParity)) != Parity;
  } catch (...) {
    return true;  // reopening is the safe answer when we cannot tell
  }
}

bool TRS232_Connection::CloseAfterCycle() const {
  return false;
}

bool TRS232_Connection::CheckPing(TTerminalDataClass* Log) {
  return CheckPingFor(DeviceIPAddress, PINGTimeOut, ICMPOnConnect, Log);
}

bool TRS232_Connection::Open(TTerminalDataClass* Log) {
  try {
    if (Handle) Close(Log);
    if (!CheckPing(Log)) return false;
    PortTimeouts = TSerialTimeouts{};
    if (PortName.empty()) return false;
    AddLineTo(Log, "Try to open port " + PortName + "....");

    auto port = std::make_unique<TSerialPort>();
    if (!port->Open(PortName)) {
      AddLineTo(Log, "ERROR: Port " + PortName + " can not be open!");
      // Two programs on one line would destroy each other's replies; say which case this is.
      if (port->Busy())
        AddLineTo(Log, "ERROR: port busy: " + PortName + " is held by another program");
      return false;
    }
    Handle = std::move(port);
    AddLineTo(Log, PortName + " OK!");

    auto fail = [&](std::string_view line) {
      Close(Log);
      AddLineTo(Log, line);
      return false;
    };
    if (!Handle->GetState(PortState)) return fail("ERROR: GetCommState failure!");
    PortState.BaudRate = BaudRate;
    PortState.StopBits = static_cast<uint8_t>(StopBits);
    PortState.Parity = static_cast<uint8_t>(Parity);
    PortState.ByteSize = static_cast<uint8_t>(ByteSize);
    if (!Handle->SetState(PortState)) return fail("ERROR: SetCommState failure!");
    if (!Handle->GetTimeouts(PortTimeouts)) return fail("ERROR: GetCommTimeouts failure!");
    PortTimeouts = ExchangeTimeouts();
    if (!Handle->SetTimeouts(PortTimeouts)) return fail("ERROR: SetCommTimeouts failure!");
    if (!Handle->ClearEventMask()) return fail("ERROR: SetCommMask failure!");
    return true;
  } catch (...) {
    AddFaultLine(Log, "serial Open");
    Handle.reset();
    return false;
  }
}

bool TRS232_Connection::Close(TTerminalDataClass* Log) {
  try {
    ForgetSent();
    if (!Handle) return true;
    if (!Handle->Close()) return false;
    Handle.reset();
    return true;
  } catch (...) {
    AddFaultLine(Log, "serial Close");
    return false;
  }
}

int32_t TRS232_Connection::Read(int32_t timeOut, std::string& data, TTerminalDataClass* Log) {
  return ReadPastEcho(timeOut, data, Log);
}

int32_t TRS232_Connection::ReadOnce(int32_t timeOut, std::string& data, TTerminalDataClass* Log) {
  try {
    data.clear();
    if (!Handle) return 0;
    const uint32_t start = GetTickCount();
    const TPacing pacing = Pacing();
    bool paused = false;  // the last read came after a pause
    std::array<char, kReadChunk> buffer;
    for (;;) {
      const int64_t got = Handle->Read(buffer.data(), buffer.size());
      if (got < 0) return 0;
      if (got > 0) {
        data.append(buffer.data(), static_cast<std::size_t>(got));
        if (replyEnd_ == TReplyEnd::Frame && HoldsFrameEnd(data)) break;
        // A stop ends a line that keeps talking, as it ends the wait for a first byte.
        if (data.size() >= kMaxReplyBytes || stop_.Stopped()) break;
        // A pause that brought less than the line carries in it means the line has gone quiet:
        // look for the end at once rather than a pause later.
        paused = pacing.Micros > 0 && (!paused || got >= pacing.Characters);
        if (paused) std::this_thread::sleep_for(std::chrono::microseconds(pacing.Micros));
        continue;
      }
      if (!data.empty()) break;
      if (stop_.Stopped()) break;
      // Compared wide so that a negative time-out ends the wait at once, as the tick difference
      // is never negative.
      if (static_cast<int64_t>(GetTickCount() - start) >= static_cast<int64_t>(timeOut)) break;
    }
    return static_cast<int32_t>(data.size());
  } catch (...) {
    AddFaultLine(Log, "serial Read");
    return 0;
  }
}

int32_t TRS232_Connection::Write(std::string_view data, TTerminalDataClass* Log) {
  int32_t result = 0;
  try {
    ForgetSent();
    if (!Handle || data.empty()) return 0;
    if (!Handle->Purge()) return 0;
    const int64_t written = Handle->Write(data);
    if (written < 0) return 0;
    result = static_cast<int32_t>(written);
    if (static_cast<std::size_t>(written) == data.size()) NoteSent(data);
  } catch (...) {
    AddFaultLine(Log, "serial Write");
  }
  return result;
}

bool TRS232_Connection::IsOpen() const {
  return Handle != nullptr;
}

TRS232_Connection::TPacing TRS232_Connection::Pacing() const {
  if (BaudRate == 0) return {};
  // Start bit, data bits, parity bit, stop bits (one and a half counted as two).
  const int64_t parityBits = (Parity & 0xFF) != 0 ? 1 : 0;
  const int64_t stopBits = (StopBits & 0xFF) != 0 ? 2 : 1;
  const int64_t bitsPerCharacter = 1 + (ByteSize & 0xFF) + parityBits + stopBits;
  const int64_t characters =
      replyEnd_ == TReplyEnd::Frame ? kPacingCharactersToFrameEnd : kPacingCharactersToSilence;
  TPacing pacing;
  pacing.Micros =
      std::min(characters * bitsPerCharacter * kMicrosPerSecond / BaudRate, kMaxPacingMicros);
  pacing.Characters = pacing.Micros * BaudRate / (bitsPerCharacter * kMicrosPerSecond);
  if (pacing.Characters < 1) return {};
  return pacing;
}

}  // namespace orlimbex
