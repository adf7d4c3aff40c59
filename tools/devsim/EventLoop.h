// devsim's single-threaded server: TCP listeners, their clients and pseudo-terminal ports, all
// in one poll loop. Late and split replies wait in per-stream queues with due times, so one
// slow device never holds up another client; the devices' ramps step on a one-second timer.
// Echoed bytes join the same queues, ordered by their due times among the replies.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/devsim/AsciiLine.h"
#include "tools/devsim/DeviceSet.h"

namespace orlimbex {

class TEventLoop {
 public:
  using TClock = std::chrono::steady_clock;

  struct TSettings {
    bool Dump = false;   // a line for every write a device accepted
    uint32_t Baud = 0;   // pace every stream's output like a line of this speed; 0: no pacing
    bool Stats = false;  // a line of request totals every second
    bool Echo = false;   // every stream returns what it receives, as a 2-wire RS-485 line does
  };

  // `print` gets the lines the settings ask for.
  TEventLoop(TDeviceSet& devices, const TSettings& settings,
             std::function<void(const std::string&)> print);
  ~TEventLoop();
  TEventLoop(const TEventLoop&) = delete;
  TEventLoop& operator=(const TEventLoop&) = delete;

  // Listens at "HOST:PORT" ("[v6 address]:PORT" for IPv6; port 0 takes a free one) and gives
  // the address it is bound to in the same form.
  bool ListenTcp(const std::string& hostPort, std::string& boundAddress, std::string& error);
  // A stream that stays for the whole run (a pseudo-terminal master); not owned.
  void AddPort(int fd);

  // Serves until `stopRequested` is true. Waits with `waitMask` as the signal mask, so signals
  // blocked elsewhere can interrupt the wait.
  void Run(const volatile sig_atomic_t& stopRequested, const sigset_t& waitMask);

 private:
  struct TQueuedPiece {
    TClock::time_point Due;
    std::string Bytes;
  };
  struct TStream {
    int Fd = -1;
    bool Owned = true;  // a TCP client: closed on end of stream or error
    TAsciiLineAssembler Lines;
    std::deque<TQueuedPiece> Output;
    std::size_t OutputBytes = 0;
    TClock::time_point LineFreeAt;  // when paced: the end of the last character queued
    TClock::time_point EchoDoneAt;  // when the last echoed byte is out
    bool InputEnded = false;        // the client shut down its sending side; replies still go out
    bool Closed = false;
  };

  void Accept(int listener);
  void ReadFrom(TStream& stream, TClock::time_point now);
  void WriteTo(TStream& stream, TClock::time_point now);
  void Close(TStream& stream);
  void Queue(TStream& stream, TClock::time_point due, std::string bytes);
  void QueueEcho(TStream& stream, TClock::time_point now, std::string_view bytes);

  TDeviceSet& devices_;
  TSettings settings_;
  std::function<void(const std::string&)> print_;
  TClock::duration characterTime_{};
  uint64_t requests_ = 0;
  uint64_t answered_ = 0;
  std::vector<int> listeners_;
  std::vector<std::unique_ptr<TStream>> streams_;
};

}  // namespace orlimbex
