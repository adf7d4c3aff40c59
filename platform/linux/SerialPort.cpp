#include "platform/SerialPort.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/linux/Descriptor.h"
#include "platform/linux/SerialCustomSpeed.h"

namespace orlimbex {

struct TSerialPort::TNativeState {
  termios Terminal{};
  bool SetExclusive = false;  // this port set TIOCEXCL, and clears it again on closing
};

namespace {

constexpr uint32_t kMaxTimeout = 0xFFFFFFFFu;
// How long queued output may take to leave when no write time-out says so.
constexpr int64_t kDrainWithoutTimeoutsMs = 1000;

struct TSpeed {
  uint32_t Rate;
  speed_t Constant;
};

// Every rate Linux names with a constant. Any other rate goes through termios2.
constexpr std::array<TSpeed, 30> kSpeeds = {{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

bool SpeedConstant(uint32_t rate, speed_t& constant) {
  for (const TSpeed& speed : kSpeeds) {
    if (speed.Rate == rate) {
      constant = speed.Constant;
      return true;
    }
  }
  return false;
}

uint32_t SpeedRate(speed_t constant) {
  for (const TSpeed& speed : kSpeeds) {
    if (speed.Constant == constant) return speed.Rate;
  }
  return 0;
}

int64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// Waits for `events` on fd for at most limitMs (negative: no limit). 1 ready, 0 timed out,
// -1 failure.
int WaitFor(int fd, short events, int64_t limitMs) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int wait = -1;
    if (limitMs >= 0) {
      const int64_t left = limitMs - ElapsedMs(start);
      if (left <= 0) return 0;
      wait = static_cast<int>(left > 60000 ? 60000 : left);
    }
    pollfd watch{fd, events, 0};
    const int ready = poll(&watch, 1, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (ready > 0) return 1;
  }
}

int TcSetAttr(int fd, const termios& state) {
  for (;;) {
    const int result = tcsetattr(fd, TCSANOW, &state);
    if (result == 0 || errno != EINTR) return result;
  }
}

// The flags that carry the frame format, compared after a write to see that the driver took it.
constexpr tcflag_t kFormatFlags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
// A pseudo-terminal has no wire: its driver always reports eight bits without parity, whatever
// was asked, so only its speed can be checked.
constexpr tcflag_t kPseudoTerminalFormatFlags = CSTOPB;

bool IsPseudoTerminal(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  const unsigned int number = major(status.st_rdev);
  return (number >= 136 && number <= 143) || number == 3;  // Unix98 and BSD slave sides
}

// Another program holds the line with TIOCEXCL; only root gets this far to see it.
bool HeldExclusivelyByAnother(int fd) {
  int exclusive = 0;
  return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

// Holds the line for this open file alone. False when another program holds it; a lock that
// cannot be taken for another reason (a file system without locks) leaves the line shared as
// before, which is no reason to refuse it.
bool LockLine(int fd, bool& setExclusive) {
  setExclusive = false;
  if (HeldExclusivelyByAnother(fd)) return false;
  int locked;
  do {
    locked = flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0 && errno == EWOULDBLOCK) return false;
  if (!IsPseudoTerminal(fd)) setExclusive = ioctl(fd, TIOCEXCL) == 0;
  return true;
}

}  // namespace

std::string SerialDevicePath(std::string_view portName) {
  if (!portName.empty() && portName.front() == '/') return std::string(portName);
  const int number = SerialPortNumber(WithoutDeviceNamespace(portName));
  if (number == 0) return {};
  return "/dev/ttyS" + std::to_string(number - 1);
}

std::string SerialLineKey(std::string_view portName) {
  std::string_view name = WithoutDeviceNamespace(portName);
  if (const int number = SerialPortNumber(name); number > 0) return "COM" + std::to_string(number);
  // Links name the device they point to: one line, whichever name a device list uses.
  char resolved[PATH_MAX];
  const std::string path(name);
  if (name.starts_with('/') && realpath(path.c_str(), resolved) != nullptr) name = resolved;
  // /dev/ttyS(n-1) is the device COMn opens, so it is the same line.
  constexpr std::string_view kFirstPorts = "/dev/ttyS";
  if (name.starts_with(kFirstPorts)) {
    const std::string_view digits = name.substr(kFirstPorts.size());
    int index = 0;
    const bool plain = !digits.empty() && digits.size() <= 3 &&
                       (digits.size() == 1 || digits.front() != '0') &&
                       digits.find_first_not_of("0123456789") == std::string_view::npos;
    if (plain) {
      for (char digit : digits)
        index = index * 10 + (digit - '0');
      if (index < 255) return "COM" + std::to_string(index + 1);
    }
  }
  return std::string(name);
}

TSerialPort::TSerialPort() : native_(std::make_unique<TNativeState>()) {}

TSerialPort::~TSerialPort() {
  Close();
}

bool TSerialPort::Open(std::string_view portName) {
  Close();
  busy_ = false;
  const std::string path = SerialDevicePath(portName);
  if (path.empty()) return false;
  // Non-blocking from the start: an open must not wait for carrier, and every later read and
  // write is bounded by poll rather than by the descriptor blocking.
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    busy_ = errno == EBUSY;  // TIOCEXCL of another program
    return false;
  }
  if (!LockLine(fd, native_->SetExclusive)) {
    close(fd);
    busy_ = true;
    return false;
  }
  handle_ = fd;
  haveNative_ = false;
  return true;
}

bool TSerialPort::Close() {
  if (!IsOpen()) return true;
  // The flag belongs to the terminal, not to this descriptor: left set, it would refuse our own
  // next open while anyone else keeps the device open.
  if (native_->SetExclusive) ioctl(Descriptor(handle_), TIOCNXCL);
  native_->SetExclusive = false;
  close(Descriptor(handle_));
  handle_ = kNoNativeHandle;
  haveNative_ = false;
  return true;
}

bool TSerialPort::GetState(TSerialLineState& state) {
  if (!IsOpen()) return false;
  const int fd = Descriptor(handle_);
  termios terminal{};
  if (tcgetattr(fd, &terminal) != 0) return false;
  native_->Terminal = terminal;
  haveNative_ = true;
  state.BaudRate = SpeedRate(cfgetospeed(&terminal));
  if (state.BaudRate == 0) state.BaudRate = GetCustomSerialSpeed(fd);
  switch (terminal.c_cflag & CSIZE) {
    case CS5:
      state.ByteSize = 5;
      break;
    case CS6:
      state.ByteSize = 6;
      break;
    case CS7:
      state.ByteSize = 7;
      break;
    default:
      state.ByteSize = 8;
      break;
  }
  if ((terminal.c_cflag & PARENB) == 0) {
    state.Parity = 0;
  } else if ((terminal.c_cflag & CMSPAR) != 0) {
    state.Parity = (terminal.c_cflag & PARODD) != 0 ? 3 : 4;
  } else {
    state.Parity = (terminal.c_cflag & PARODD) != 0 ? 1 : 2;
  }
  state.StopBits = (terminal.c_cflag & CSTOPB) != 0 ? 2 : 0;
  return true;
}

bool TSerialPort::SetState(const TSerialLineState& state) {
  if (!IsOpen()) return false;
  const int fd = Descriptor(handle_);
  if (!haveNative_) {
    TSerialLineState ignored;
    if (!GetState(ignored)) return false;
  }
  const termios previous = native_->Terminal;
  termios terminal = previous;
  cfmakeraw(&terminal);
  // Modem lines must not hold up reading; reads are bounded by poll, so no VMIN/VTIME wait.
  terminal.c_cflag |= CLOCAL | CREAD;
  terminal.c_cc[VMIN] = 0;
  terminal.c_cc[VTIME] = 0;

  terminal.c_cflag &= ~kFormatFlags;
  switch (state.ByteSize) {
    case 5:
      terminal.c_cflag |= CS5;
      break;
    case 6:
      terminal.c_cflag |= CS6;
      break;
    case 7:
      terminal.c_cflag |= CS7;
      break;
    case 8:
      terminal.c_cflag |= CS8;
      break;
    default:
      return false;
  }
  switch (state.Parity) {
    case 0:
      break;
    case 1:
      terminal.c_cflag |= PARENB | PARODD;
      break;
    case 2:
      terminal.c_cflag |= PARENB;
      break;
    case 3:
      terminal.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case 4:
      terminal.c_cflag |= PARENB | CMSPAR;
      break;
    default:
      return false;
  }
  switch (state.StopBits) {
    case 0:
      break;
    // Linux has no one and a half stop bits; two is the nearest a receiver accepts.
    case 1:
    case 2:
      terminal.c_cflag |= CSTOPB;
      break;
    default:
      return false;
  }

  speed_t constant = B0;
  const bool named = SpeedConstant(state.BaudRate, constant);
  if (state.BaudRate == 0) return false;  // B0 would hang the line up
  if (named) {
    cfsetospeed(&terminal, constant);
    cfsetispeed(&terminal, constant);
  }

  auto restore = [&] {
    TcSetAttr(fd, previous);
    return false;
  };
  if (TcSetAttr(fd, terminal) != 0) return restore();
  if (!named && !SetCustomSerialSpeed(fd, state.BaudRate)) return restore();
  // tcsetattr succeeds when any part of the change was taken; read back what the driver kept.
  termios actual{};
  if (tcgetattr(fd, &actual) != 0) return restore();
  const tcflag_t checked = IsPseudoTerminal(fd) ? kPseudoTerminalFormatFlags : kFormatFlags;
  if ((actual.c_cflag & checked) != (terminal.c_cflag & checked)) return restore();
  if (named && cfgetospeed(&actual) != constant) return restore();
  native_->Terminal = actual;
  return true;
}

bool TSerialPort::GetTimeouts(TSerialTimeouts& timeouts) const {
  if (!IsOpen()) return false;
  timeouts = timeouts_;
  return true;
}

bool TSerialPort::SetTimeouts(const TSerialTimeouts& timeouts) {
  if (!IsOpen()) return false;
  timeouts_ = timeouts;
  return true;
}

bool TSerialPort::ClearEventMask() {
  return IsOpen();
}

bool TSerialPort::Purge() {
  if (!IsOpen()) return false;
  // The last frame written may still be leaving the line: a flush now would cut it off.
  DrainOutput();
  return tcflush(Descriptor(handle_), TCIOFLUSH) == 0;
}

void TSerialPort::DrainOutput() {
  int pending = 0;
  if (ioctl(Descriptor(handle_), TIOCOUTQ, &pending) != 0 || pending <= 0) return;
  // As long as a write of what is queued may take, so that a line held by flow control does not
  // hold the driver for ever.
  const uint64_t total = static_cast<uint64_t>(timeouts_.WriteTotalTimeoutMultiplier) *
                             static_cast<uint64_t>(pending) +
                         timeouts_.WriteTotalTimeoutConstant;
  const int64_t limit = total == 0 ? kDrainWithoutTimeoutsMs : static_cast<int64_t>(total);
  const auto start = std::chrono::steady_clock::now();
  while (ElapsedMs(start) < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ioctl(Descriptor(handle_), TIOCOUTQ, &pending) != 0 || pending <= 0) return;
  }
}

int64_t TSerialPort::Read(char* buffer, std::size_t size) {
  if (!IsOpen()) return -1;
  const int fd = Descriptor(handle_);
  if (size == 0) return 0;
  const uint64_t total = static_cast<uint64_t>(timeouts_.ReadTotalTimeoutMultiplier) +
                         timeouts_.ReadTotalTimeoutConstant;
  int64_t limit = -1;
  if (total != 0) {
    limit = static_cast<int64_t>(total);
  } else if (timeouts_.ReadIntervalTimeout == kMaxTimeout) {
    limit = 0;  // the Windows meaning: take what is there and return at once
  }
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const ssize_t count = read(fd, buffer, size);
    if (count > 0) return static_cast<int64_t>(count);
    if (count < 0 && errno != EAGAIN && errno != EINTR) return -1;
    const int64_t left = limit < 0 ? -1 : limit - ElapsedMs(start);
    if (limit >= 0 && left <= 0) return 0;
    const int ready = WaitFor(fd, POLLIN, left);
    if (ready < 0) return -1;
    if (ready == 0) return 0;
  }
}

int64_t TSerialPort::Write(std::string_view data) {
  if (!IsOpen()) return -1;
  const int fd = Descriptor(handle_);
  const uint64_t total =
      static_cast<uint64_t>(timeouts_.WriteTotalTimeoutMultiplier) * data.size() +
      timeouts_.WriteTotalTimeoutConstant;
  const int64_t limit = total == 0 ? -1 : static_cast<int64_t>(total);
  const auto start = std::chrono::steady_clock::now();
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t count = write(fd, data.data() + written, data.size() - written);
    if (count > 0) {
      written += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno != EAGAIN && errno != EINTR) {
      return written > 0 ? static_cast<int64_t>(written) : -1;
    }
    const int64_t left = limit < 0 ? -1 : limit - ElapsedMs(start);
    if (limit >= 0 && left <= 0) break;
    const int ready = WaitFor(fd, POLLOUT, left);
    if (ready <= 0) break;
  }
  return static_cast<int64_t>(written);
}

}  // namespace orlimbex
