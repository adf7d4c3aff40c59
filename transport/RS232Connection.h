// The serial-port transport. The port stays open between polling cycles; a reply is what arrives
// until the line has been quiet for one empty one-byte read, or, with the frame end chosen, until
// the bytes from a ':' on end with CR LF.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/SerialPort.h"
#include "transport/QuorvantisConnection.h"

namespace orlimbex {

class TRS232_Connection : public TQuorvantisConnection {
 public:
  // Create: reads the serial settings, with the defaults below for missing properties.
  explicit TRS232_Connection(const TDevicePropertyList& properties);
  ~TRS232_Connection() override;

  // "Connecting via COM1 on speed 9600 bod/sec".
  void DescribeConnection(TTerminalDataClass* Log) override;
  // Compares port name, TimeOut, speed, stop bits, data bits and parity; the ICMP settings do
  // not matter to an open port. Properties that ask for TCP are always a change.
  bool SettingsChanged(const TDevicePropertyList& properties) override;
  bool CloseAfterCycle() const override;
  bool CheckPing(TTerminalDataClass* Log) override;
  // Opens and configures the port; a failure at any step leaves it closed.
  bool Open(TTerminalDataClass* Log) override;
  bool Close(TTerminalDataClass* Log) override;
  // The time-out bounds only the wait for the first byte, which a stop also ends; bytes gathered
  // before a failing read stay in `data` although the result is 0. Takes whatever has arrived in
  // one read; while a reply flows it lets a few characters' line time pass between reads.
  // On a line that returns every request, its echo is taken back first (ReadPastEcho).
  int32_t Read(int32_t timeOut, std::string& data, TTerminalDataClass* Log) override;
  // Purges both directions first, so stale bytes of an earlier reply never meet the next one.
  int32_t Write(std::string_view data, TTerminalDataClass* Log) override;
  bool IsOpen() const override;

  std::unique_ptr<TSerialPort> Handle;  // null while closed
  std::string PortName;                 // "RS232Port", default empty
  uint32_t BaudRate = 9600;             // "RS232BaudRate"
  uint16_t StopBits = 0;                // "RS232StopBits": 0 one, 1 one and a half, 2 two
  uint16_t ByteSize = 8;                // "RS232ByteSize"
  // "RS232Parity": 0 none, 1 odd, 2 even, 3 mark, 4 space. Only the low byte reaches the port,
  // so the default 256 means none.
  uint16_t Parity = 256;
  int32_t TimeOut = 1000;        // "TimeOut", ms; only compared, the reads take theirs
  std::string DeviceIPAddress;   // "DeviceIPAddress", for CheckPing only
  int32_t PINGTimeOut = 500;     // "PINGTimeOut", ms
  bool ICMPOnConnect = false;    // "ICMPOnConnect"
  TSerialLineState PortState;    // what the port reported, then what was written back
  TSerialTimeouts PortTimeouts;  // likewise for the time-outs

 protected:
  int32_t ReadOnce(int32_t timeOut, std::string& data, TTerminalDataClass* Log) override;

 private:
  // The pause between reads while a reply flows, and the characters the line carries in it;
  // no pause without a known speed or where a pause would not carry one character.
  struct TPacing {
    int64_t Micros = 0;
    int64_t Characters = 0;
  };
  TPacing Pacing() const;
};

}  // namespace orlimbex
