#include "platform/SerialPort.h"

#include <algorithm>

#include "base/Text.h"
#include "platform/win32/Handle.h"
#include "platform/win32/WindowsApi.h"

namespace orlimbex {

struct TSerialPort::TNativeState {
  DCB Dcb{};
};

namespace {

constexpr std::string_view kDeviceNamespace = "\\\\.\\";
// Abort what is pending in both directions and empty both buffers.
constexpr DWORD kPurgeEverything = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

// The codes a DCB carries. Anything else is refused before it reaches the port, as a port driver
// would refuse it: a SetCommState that applies the settings one by one (wine's does) keeps the
// speed of a state it then refuses, and a speed of 0 hangs the line up.
bool IsLineStateValid(const TSerialLineState& state) {
  return state.BaudRate != 0 && state.ByteSize >= 5 && state.ByteSize <= 8 &&
         state.Parity <= SPACEPARITY && state.StopBits <= TWOSTOPBITS;
}

// The bytes waiting in the input buffer; false when the port does not answer. Asking also clears
// a line error (framing, overrun) that would otherwise hold up reading.
bool QueuedInput(HANDLE port, DWORD& queued) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(port, &errors, &status)) return false;
  queued = status.cbInQue;
  return true;
}

// One ReadFile of `size` bytes: the count, or -1 when the call fails.
int64_t ReadOnce(HANDLE port, char* buffer, DWORD size) {
  DWORD count = 0;
  if (!ReadFile(port, buffer, size, &count, nullptr)) return -1;
  return static_cast<int64_t>(count);
}

DWORD ReadSize(DWORD queued, std::size_t size) {
  return static_cast<DWORD>(std::min<std::size_t>(queued, size));
}

}  // namespace

std::string SerialDevicePath(std::string_view portName) {
  if (portName.size() > kDeviceNamespace.size() && portName.starts_with(kDeviceNamespace)) {
    return std::string(portName);
  }
  const int number = SerialPortNumber(portName);
  if (number == 0) return {};
  return std::string(kDeviceNamespace) + "COM" + std::to_string(number);
}

std::string SerialLineKey(std::string_view portName) {
  const std::string_view name = WithoutDeviceNamespace(portName);
  if (const int number = SerialPortNumber(name); number > 0) return "COM" + std::to_string(number);
  // The system's device names ignore letter case.
  return UpperCaseAscii(std::string(name));
}

TSerialPort::TSerialPort() : native_(std::make_unique<TNativeState>()) {}

TSerialPort::~TSerialPort() {
  Close();
}

bool TSerialPort::Open(std::string_view portName) {
  Close();
  busy_ = false;
  if (IsOpen()) return false;  // the old handle would not close
  const std::string path = SerialDevicePath(portName);
  if (path.empty()) return false;
  // A COM port is one program's whatever the share mode asks: another's open is refused.
  const HANDLE port =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    busy_ = GetLastError() == ERROR_ACCESS_DENIED;
    return false;
  }
  handle_ = AsNative(port);
  haveNative_ = false;
  return true;
}

bool TSerialPort::Close() {
  if (!IsOpen()) return true;
  // A handle the system would not close stays, so that closing can be tried again.
  if (!CloseHandle(AsHandle(handle_))) return false;
  handle_ = kNoNativeHandle;
  haveNative_ = false;
  return true;
}

bool TSerialPort::GetState(TSerialLineState& state) {
  if (!IsOpen()) return false;
  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  if (!GetCommState(AsHandle(handle_), &dcb)) return false;
  native_->Dcb = dcb;
  haveNative_ = true;
  state.BaudRate = dcb.BaudRate;
  state.ByteSize = dcb.ByteSize;
  state.Parity = dcb.Parity;
  state.StopBits = dcb.StopBits;
  return true;
}

bool TSerialPort::SetState(const TSerialLineState& state) {
  if (!IsOpen()) return false;
  if (!haveNative_) {
    TSerialLineState ignored;
    if (!GetState(ignored)) return false;
  }
  if (!IsLineStateValid(state)) return false;
  const HANDLE port = AsHandle(handle_);
  // Flow control, special characters and flags stay as the port reported them.
  DCB dcb = native_->Dcb;
  dcb.BaudRate = state.BaudRate;
  dcb.ByteSize = state.ByteSize;
  dcb.Parity = state.Parity;
  dcb.StopBits = state.StopBits;
  if (!SetCommState(port, &dcb)) {
    // The settings go to the port one by one; those taken before the refusal are undone.
    DCB previous = native_->Dcb;
    SetCommState(port, &previous);
    return false;
  }
  native_->Dcb = dcb;
  return true;
}

bool TSerialPort::GetTimeouts(TSerialTimeouts& timeouts) const {
  if (!IsOpen()) return false;
  COMMTIMEOUTS native{};
  if (!GetCommTimeouts(AsHandle(handle_), &native)) return false;
  timeouts.ReadIntervalTimeout = native.ReadIntervalTimeout;
  timeouts.ReadTotalTimeoutMultiplier = native.ReadTotalTimeoutMultiplier;
  timeouts.ReadTotalTimeoutConstant = native.ReadTotalTimeoutConstant;
  timeouts.WriteTotalTimeoutMultiplier = native.WriteTotalTimeoutMultiplier;
  timeouts.WriteTotalTimeoutConstant = native.WriteTotalTimeoutConstant;
  return true;
}

bool TSerialPort::SetTimeouts(const TSerialTimeouts& timeouts) {
  if (!IsOpen()) return false;
  COMMTIMEOUTS native{};
  native.ReadIntervalTimeout = timeouts.ReadIntervalTimeout;
  native.ReadTotalTimeoutMultiplier = timeouts.ReadTotalTimeoutMultiplier;
  native.ReadTotalTimeoutConstant = timeouts.ReadTotalTimeoutConstant;
  native.WriteTotalTimeoutMultiplier = timeouts.WriteTotalTimeoutMultiplier;
  native.WriteTotalTimeoutConstant = timeouts.WriteTotalTimeoutConstant;
  if (!SetCommTimeouts(AsHandle(handle_), &native)) return false;
  timeouts_ = timeouts;
  return true;
}

bool TSerialPort::ClearEventMask() {
  if (!IsOpen()) return false;
  return SetCommMask(AsHandle(handle_), 0) != FALSE;
}

// A write returns only once its bytes have gone to the port's hardware (or its time-out ran
// out), so nothing already written waits here to be cut off: no draining as on Linux.
bool TSerialPort::Purge() {
  if (!IsOpen()) return false;
  return PurgeComm(AsHandle(handle_), kPurgeEverything) != FALSE;
}

// With the read time-outs the transport sets (interval MAXDWORD, totals non-zero) a ReadFile of
// no more than is queued returns at once, and a one-byte read of an empty line waits at most the
// totals for one byte. A larger read would wait the whole total even with some bytes there.
int64_t TSerialPort::Read(char* buffer, std::size_t size) {
  if (!IsOpen()) return -1;
  if (size == 0) return 0;
  const HANDLE port = AsHandle(handle_);
  DWORD queued = 0;
  if (!QueuedInput(port, queued)) return -1;
  if (queued > 0) return ReadOnce(port, buffer, ReadSize(queued, size));

  const int64_t first = ReadOnce(port, buffer, 1);
  if (first <= 0 || size == 1) return first;
  // What came with or just after the first byte is taken too, rather than a read later.
  if (!QueuedInput(port, queued) || queued == 0) return first;
  const int64_t rest = ReadOnce(port, buffer + 1, ReadSize(queued, size - 1));
  return rest < 0 ? first : first + rest;
}

int64_t TSerialPort::Write(std::string_view data) {
  if (!IsOpen()) return -1;
  // One call: the write time-outs bound it, and a time-out leaves a short count.
  DWORD written = 0;
  const BOOL done =
      WriteFile(AsHandle(handle_), data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  if (!done && written == 0) return -1;
  return static_cast<int64_t>(written);
}

}  // namespace orlimbex
