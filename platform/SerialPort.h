// A serial line on termios, standing in for the Windows communications calls: the port keeps
// its line settings and the read and write time-outs in records of the same meaning, and a read
// takes what has arrived or waits for a first byte within the read time-out.
// Windows: CreateFileA on \\.\COMn, Get/SetCommState, Get/SetCommTimeouts, SetCommMask,
// PurgeComm, ClearCommError, ReadFile and WriteFile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/NativeHandle.h"

namespace orlimbex {

// The device path for a port name: a name that begins with "/" as it stands, "COMn" or
// "\\.\COMn" (any letter case, n from 1 to 255) as /dev/ttyS(n-1), so that a device list written
// for Windows works; empty for anything else. Windows: "COMn" as \\.\COMn, and a name that
// already begins with \\.\ (how COM10 and above are usually written there, or a virtual port of
// another name) as it stands.
std::string SerialDevicePath(std::string_view portName);

// The n of a port name "COMn" (any letter case, n from 1 to 255 without leading zeros); 0 for
// any other name. Each system maps it onto its own device.
inline int SerialPortNumber(std::string_view portName) {
  if (portName.size() < 4 || portName.size() > 6) return 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const char letter = static_cast<char>(portName[i] | 0x20);
    if (letter != "com"[i]) return 0;
  }
  const std::string_view digits = portName.substr(3);
  if (digits.front() == '0') return 0;
  int number = 0;
  for (char digit : digits) {
    if (digit < '0' || digit > '9') return 0;
    number = number * 10 + (digit - '0');
  }
  return number <= 255 ? number : 0;
}

// A port name without the Windows device prefix "\\.\" (how COM10 and above are often written).
inline std::string_view WithoutDeviceNamespace(std::string_view portName) {
  constexpr std::string_view kPrefix = "\\\\.\\";
  return portName.starts_with(kPrefix) ? portName.substr(kPrefix.size()) : portName;
}

// The one name of a serial line, whatever spelling a device list uses for it, for telling
// whether two devices share a line and for finding a line's settings: "COM1", "com1" and
// "\\.\COM1" (and on Linux "/dev/ttyS0") all give "COM1". Other Windows names compare without
// regard to letter case (upper-cased here). Other Linux paths are taken through their symbolic
// links when they exist (a /dev/serial/by-id name and the ttyUSB it points to, devsim's link and
// its pseudo-terminal are one line), else stand as they are. Empty for an empty name.
std::string SerialLineKey(std::string_view portName);

// The line settings a device's properties choose, in the codes the driver stores.
struct TSerialLineState {
  uint32_t BaudRate = 0;  // bits per second; 0 when the port cannot tell
  uint8_t ByteSize = 0;   // data bits, 5 to 8
  uint8_t Parity = 0;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t StopBits = 0;   // 0 one, 1 one and a half (two on Linux), 2 two
};

// Read and write time-outs in milliseconds, with the meaning of their Windows namesakes: a read
// of n bytes waits at most ReadTotalMultiplier * n + ReadTotalConstant, a write of n bytes may
// take WriteTotalMultiplier * n + WriteTotalConstant. Zero totals mean no limit. The interval
// time-out is kept for completeness; a read that finds bytes waiting returns them at once, so it
// never applies.
struct TSerialTimeouts {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;
};

class TSerialPort {
 public:
  TSerialPort();
  ~TSerialPort();  // closes
  TSerialPort(const TSerialPort&) = delete;
  TSerialPort& operator=(const TSerialPort&) = delete;

  // Opens the device of a port name (see SerialDevicePath) for reading and writing, without
  // making it the controlling terminal, and holds the line for this program alone: a second
  // program's requests would interleave with ours. False for an invalid name or a device that
  // cannot be opened, is not a terminal, or is held by another program (then Busy() tells).
  // Linux: TIOCEXCL (which root passes) and an exclusive flock (which our own programs and
  // pyserial's exclusive mode honour, root included); a line another program holds with either
  // is busy. Pseudo-terminals get the flock only: their other side (devsim) keeps the device
  // open, so a TIOCEXCL left by a program that died would lock them until it closes. Windows:
  // the system opens a COM port for one program only.
  bool Open(std::string_view portName);
  // True when the last Open failed because another program holds the line.
  bool Busy() const { return busy_; }
  bool IsOpen() const { return handle_ != kNoNativeHandle; }
  // Releases the port, and with it the hold on the line; true once it is released (Linux frees
  // the descriptor even when close reports an error, so there is nothing left to retry; on
  // Windows a handle that CloseHandle refuses stays open).
  bool Close();

  // Reads the line's settings; the whole terminal state is kept so that SetState changes only
  // what the driver chooses.
  bool GetState(TSerialLineState& state);
  // Writes the settings over the state read last: raw bytes, the given speed, data bits, parity
  // and stop bits, with flow control and the rest as the port reported them. False when the port
  // or the driver refuses a setting; the line then keeps its previous settings.
  bool SetState(const TSerialLineState& state);
  bool GetTimeouts(TSerialTimeouts& timeouts) const;
  bool SetTimeouts(const TSerialTimeouts& timeouts);
  // Clears the set of line events the port reports (Windows: SetCommMask with 0); the driver
  // never waits on them. Linux has no such events: true while the port is open.
  bool ClearEventMask();

  // Discards everything pending in both directions, once the output already written has left
  // the line (or as long as writing it may take has passed).
  bool Purge();
  // Everything waiting, up to `size` bytes, at once; when nothing is, waits for a first byte as
  // long as a one-byte read may (the read time-outs) and takes what has come by then. The count
  // read, 0 when nothing came within that time, -1 on failure.
  int64_t Read(char* buffer, std::size_t size);
  // The count written within the write time-out (short when it ran out), -1 on failure.
  int64_t Write(std::string_view data);

 private:
  struct TNativeState;

  void DrainOutput();

  TNativeHandle handle_ = kNoNativeHandle;
  // The line state read by GetState (Linux: the termios record; Windows: the DCB).
  std::unique_ptr<TNativeState> native_;
  bool haveNative_ = false;
  bool busy_ = false;
  TSerialTimeouts timeouts_;
};

}  // namespace orlimbex
