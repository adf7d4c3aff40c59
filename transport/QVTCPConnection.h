// The TCP transport, for devices with a network interface and for TCP-to-serial converters
// alike. Every polling cycle connects afresh and closes at its end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/TcpClientSocket.h"
#include "transport/QuorvantisConnection.h"

namespace orlimbex {

class TQVTCPConnection : public TQuorvantisConnection {
 public:
  // Create: reads the TCP settings, with the defaults below for missing properties.
  explicit TQVTCPConnection(const TDevicePropertyList& properties);
  ~TQVTCPConnection() override;

  // "Connecting to 10.0.0.5 port 502".
  void DescribeConnection(TTerminalDataClass* Log) override;
  // Compares address, port and TimeOut only; properties that ask for a serial port are always a
  // change.
  bool SettingsChanged(const TDevicePropertyList& properties) override;
  bool CheckPing(TTerminalDataClass* Log) override;
  // The ICMP check, then a connect that gives up after TimeOut (at least a second) or at a stop.
  bool Open(TTerminalDataClass* Log) override;
  // Always true; logs "Disconnect started..." and, when a socket was closed, "Disconnected".
  bool Close(TTerminalDataClass* Log) override;
  // The argument is ignored: TimeOut (or a stop) bounds the wait for the first byte. The reply is
  // what has come then plus what follows within about a millisecond, at most two receives; with
  // the frame end chosen, a first receive that ends with CR LF is the whole reply.
  // On a line that returns every request, its echo is taken back first (ReadPastEcho).
  int32_t Read(int32_t timeOut, std::string& data, TTerminalDataClass* Log) override;
  // The send result: the count sent, -1 on a socket error, -15 without a connection.
  int32_t Write(std::string_view data, TTerminalDataClass* Log) override;
  bool IsOpen() const override;

  std::string DeviceIPAddress;               // "DeviceIPAddress", default empty
  int32_t IPPort = 502;                      // "IPPort"
  int32_t TimeOut = 1000;                    // "TimeOut", ms
  int32_t PINGTimeOut = 500;                 // "PINGTimeOut", ms
  bool ICMPOnConnect = true;                 // "ICMPOnConnect"
  std::unique_ptr<TTcpClientSocket> Client;  // present only while a connection was made

 protected:
  int32_t ReadOnce(int32_t timeOut, std::string& data, TTerminalDataClass* Log) override;

 private:
  // How long the wait for a first byte may poll before looking at the clock and the stop again.
  int32_t WaitSliceMs(uint32_t start) const;
};

}  // namespace orlimbex
