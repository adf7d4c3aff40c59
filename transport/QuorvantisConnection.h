// The transport every device reaches its hardware through. The device engine drives it as
// Open, DescribeConnection, Write/Read pairs and Close, and never sees what carries the bytes.
// Frames travel as byte strings; no operation lets a fault reach its caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/StopSignal.h"
#include "transport/ReplyEnd.h"

namespace orlimbex {

class TDevicePropertyList;
class TTerminalDataClass;

class TQuorvantisConnection {
 public:
  // Create: the base keeps no settings; each transport reads its own.
  explicit TQuorvantisConnection(const TDevicePropertyList& properties);
  virtual ~TQuorvantisConnection() = default;
  TQuorvantisConnection(const TQuorvantisConnection&) = delete;
  TQuorvantisConnection& operator=(const TQuorvantisConnection&) = delete;

  // Every operation that takes `Log` appends its progress lines there; a null `Log` logs
  // nothing.
  virtual void DescribeConnection(TTerminalDataClass* Log);
  // Whether the properties now name other settings than the ones this connection was made with.
  virtual bool SettingsChanged(const TDevicePropertyList& properties) = 0;
  // Whether the engine closes the connection at the end of every polling cycle.
  virtual bool CloseAfterCycle() const;
  // The ICMP reachability check made before opening.
  virtual bool CheckPing(TTerminalDataClass* Log) = 0;
  virtual bool Open(TTerminalDataClass* Log) = 0;
  virtual bool Close(TTerminalDataClass* Log) = 0;
  // One reply into `data`: its length, 0 when nothing came or on failure.
  virtual int32_t Read(int32_t timeOut, std::string& data, TTerminalDataClass* Log) = 0;
  // The count of bytes accepted; anything below data's length is a failed write.
  virtual int32_t Write(std::string_view data, TTerminalDataClass* Log) = 0;
  virtual bool IsOpen() const = 0;

  // The stop that ends this connection's waits (for a reply, a connect, an echo) early; a
  // connection made outside a polling thread watches none.
  void WatchStop(const TStopToken& stop) { stop_ = stop; }
  const TStopToken& StopToken() const { return stop_; }
  // How Read decides that a reply has ended; Silence until told otherwise.
  void UseReplyEnd(TReplyEnd mode) { replyEnd_ = mode; }
  TReplyEnd ReplyEnd() const { return replyEnd_; }
  // The line returns every request before the reply (the settings file's "echo=1"): each Read
  // then first takes back what the last Write sent, checks it and drops it.
  void UseEcho(bool echo) { echo_ = echo; }
  bool Echo() const { return echo_; }

 protected:
  // A transport's Write tells what went out whole; on an echoing line the next Read takes it
  // back first. A write cut short or a close leaves nothing to take back.
  void NoteSent(std::string_view data);
  void ForgetSent() { pendingEcho_.clear(); }
  // A transport's Read on an echoing line: the echo of the last request through ReadOnce (as
  // many reads as it takes, within the time-out), then the reply. The reply may have come with
  // the echo's last read; otherwise it is read afresh with the whole time-out. An echo that
  // does not come whole, or differs from what was sent, is a fault of the line: a line in `Log`
  // and 0, as for no reply, so that nothing the line garbled passes for an answer.
  int32_t ReadPastEcho(int32_t timeOut, std::string& data, TTerminalDataClass* Log);
  // One read of what the line delivers, echo or reply, as the reply end decides; Read without
  // an echo pending.
  virtual int32_t ReadOnce(int32_t timeOut, std::string& data, TTerminalDataClass* Log);

  // The check both transports share: true without a log line when the check is off; otherwise
  // one echo to the device's address and a line saying how it went.
  bool CheckPingFor(const std::string& deviceIPAddress, int32_t pingTimeOut, bool icmpOnConnect,
                    TTerminalDataClass* Log) const;

  TStopToken stop_;
  TReplyEnd replyEnd_ = TReplyEnd::Silence;

 private:
  // Takes the echo of `expected` back; on success `rest` holds what came after it.
  bool TakeEcho(const std::string& expected, int32_t timeOut, std::string& rest,
                TTerminalDataClass* Log);

  bool echo_ = false;
  std::string pendingEcho_;  // the last request, until a Read takes its echo back
};

// Whether a device's "TypeOfConnection" asks for TCP ("TCP/IP" or "TCP/RTU", exactly): the frames
// are the same either way, the value only picks the transport. Anything else is the serial port.
bool UsesTcpTransport(const TDevicePropertyList& properties);

// One ICMP echo with 32 data bytes: the round trip in ms, or -1 when no ICMP socket can be
// opened, nothing answered within timeoutMs (or before `stop`), or the reply came from an
// address whose dotted decimal text is not exactly `address` (so "127.000.0.1" never passes).
int32_t Ping(const std::string& address, int32_t timeoutMs, const TStopToken& stop = {});

}  // namespace orlimbex
