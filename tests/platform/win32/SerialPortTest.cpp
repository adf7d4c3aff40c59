// The Windows serial port over two COM ports that are the two ends of one line (under wine:
// links in the prefix's dosdevices folder to a socat pair of pseudo-terminals). The environment
// names them: ORLIMBEX_TEST_COM_PAIR=COM5,COM6. Time bounds are generous; only the wait the port
// promises is checked closely, from below.
#include "platform/SerialPort.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "description/DevicePropertyList.h"
#include "kernel/TerminalDataClass.h"
#include "platform/win32/WindowsApi.h"
#include "tests/support/SerialLineCase.h"
#include "transport/RS232Connection.h"

namespace orlimbex {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kPairVariable[] = "ORLIMBEX_TEST_COM_PAIR";
// A request as the driver writes it, and a reply with bytes above 127, both ending in CR LF
// that a raw line must carry unchanged.
const std::string kRequest = ":010300000002FA\r\n";
const std::string kReply = ":0103\x04\x12\x80\xFF\x78\r\n";
// Time for bytes written at one end to reach the other, however loaded the machine.
constexpr std::chrono::milliseconds kCrossing{300};

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// What the transport sets (interval, read multiplier and constant, write multiplier and
// constant): a one-byte read of a quiet line gives up after 10 + 25 ms.
constexpr TSerialTimeouts kExchangeTimeouts{0xFFFFFFFFu, 10, 25, 1, 50};

// Whatever one bulk read returns, or "<failed>".
std::string ReadOnce(TSerialPort& port) {
  std::array<char, 1024> buffer;
  const int64_t count = port.Read(buffer.data(), buffer.size());
  if (count < 0) return "<failed>";
  return std::string(buffer.data(), static_cast<std::size_t>(count));
}

// The log of the transport's open of `port`, with one more property when `name` is given; the
// open must fail and leave the port closed.
std::string FailedOpenLog(const std::string& port, const char* name = nullptr,
                          const char* value = nullptr) {
  TDevicePropertyList properties;
  properties.SetValue("RS232Port", port, kPropertyKindText);
  if (name != nullptr) properties.SetValue(name, value, kPropertyKindText);
  TRS232_Connection connection(properties);
  TTerminalDataClass log;
  EXPECT_FALSE(connection.Open(&log));
  EXPECT_FALSE(connection.IsOpen());
  return log.GetText();
}

// The pair is one line: the tests that use it, in this process or in another that runs at the
// same time, take turns through a mutex that every process of the session sees.
class TPairLock {
 public:
  TPairLock() : mutex_(CreateMutexA(nullptr, FALSE, "OrlimbexTestComPair")) {
    // An abandoned mutex is the turn of a test program that ended while holding it.
    const DWORD waited = mutex_ == nullptr ? WAIT_FAILED : WaitForSingleObject(mutex_, kWaitMs);
    held_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  }
  ~TPairLock() {
    if (held_) ReleaseMutex(mutex_);
    if (mutex_ != nullptr) CloseHandle(mutex_);
  }
  TPairLock(const TPairLock&) = delete;
  TPairLock& operator=(const TPairLock&) = delete;

  bool Held() const { return held_; }

 private:
  static constexpr DWORD kWaitMs = 120000;
  HANDLE mutex_;
  bool held_ = false;
};

class SerialPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* pair = std::getenv(kPairVariable);
    if (pair == nullptr) {
      GTEST_SKIP() << kPairVariable
                   << " is not set: it names two COM ports joined as one line, e.g. COM5,COM6";
    }
    const std::string names = pair;
    const std::size_t comma = names.find(',');
    ASSERT_NE(comma, std::string::npos) << kPairVariable << "=" << names;
    firstName_ = names.substr(0, comma);
    secondName_ = names.substr(comma + 1);
    lock_ = std::make_unique<TPairLock>();
    ASSERT_TRUE(lock_->Held()) << "the COM pair stayed in use";
  }

  // Opens a port as the transport does: the device list's default line, 9600 8N1, and the
  // exchange's time-outs, each read back as set.
  static void OpenForExchange(TSerialPort& port, const std::string& name) {
    ASSERT_TRUE(port.Open(name)) << name;
    TSerialLineState line;
    ASSERT_TRUE(port.GetState(line));
    line = {9600, 8, 0, 0};
    ASSERT_TRUE(port.SetState(line));
    TSerialLineState actual;
    ASSERT_TRUE(port.GetState(actual));
    EXPECT_EQ(actual.BaudRate, 9600u);
    EXPECT_EQ(actual.ByteSize, 8);
    EXPECT_EQ(actual.Parity, 0);
    EXPECT_EQ(actual.StopBits, 0);
    ASSERT_TRUE(port.SetTimeouts(kExchangeTimeouts));
    TSerialTimeouts timeouts;
    ASSERT_TRUE(port.GetTimeouts(timeouts));
    EXPECT_EQ(timeouts.ReadIntervalTimeout, kExchangeTimeouts.ReadIntervalTimeout);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, kExchangeTimeouts.ReadTotalTimeoutMultiplier);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, kExchangeTimeouts.ReadTotalTimeoutConstant);
    EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, kExchangeTimeouts.WriteTotalTimeoutMultiplier);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, kExchangeTimeouts.WriteTotalTimeoutConstant);
    ASSERT_TRUE(port.ClearEventMask());
  }

  // Both ends open for exchange.
  void OpenBoth() {
    ASSERT_NO_FATAL_FAILURE(OpenForExchange(first_, firstName_));
    ASSERT_NO_FATAL_FAILURE(OpenForExchange(second_, secondName_));
    // Nothing from an earlier test may still be on the line.
    ASSERT_TRUE(first_.Purge());
    ASSERT_TRUE(second_.Purge());
  }

  std::string firstName_;
  std::string secondName_;
  std::unique_ptr<TPairLock> lock_;  // released once both ports have closed
  TSerialPort first_;
  TSerialPort second_;
};

TEST_F(SerialPairTest, FrameWrittenAtOneEndIsReadWholeAtTheOther) {
  ASSERT_NO_FATAL_FAILURE(OpenBoth());
  const struct {
    const char* what;
    TSerialPort* from;
    TSerialPort* to;
    const std::string& frame;
  } cases[] = {
      {"request", &first_, &second_, kRequest},
      {"reply", &second_, &first_, kReply},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.from->Write(c.frame), static_cast<int64_t>(c.frame.size()));
    std::this_thread::sleep_for(kCrossing);
    EXPECT_EQ(ReadOnce(*c.to), c.frame);
    EXPECT_EQ(ReadOnce(*c.to), "");
  }
}

// A read that finds nothing waits for a first byte, then takes what came with it.
TEST_F(SerialPairTest, ReadWaitingForAFirstByteTakesTheWholeFrame) {
  ASSERT_NO_FATAL_FAILURE(OpenBoth());
  TSerialTimeouts patient = kExchangeTimeouts;
  patient.ReadTotalTimeoutConstant = 10000;
  ASSERT_TRUE(second_.SetTimeouts(patient));
  std::thread writer([this] {
    std::this_thread::sleep_for(kCrossing);
    first_.Write(kRequest);
  });
  const std::string read = ReadOnce(second_);
  writer.join();
  EXPECT_EQ(read, kRequest);
}

TEST_F(SerialPairTest, ReadOfAQuietLineReturnsNothingAfterItsTimeOut) {
  ASSERT_NO_FATAL_FAILURE(OpenBoth());
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(ReadOnce(second_), "");
  const int64_t elapsed = MsSince(start);
  EXPECT_GE(elapsed, 25);  // 35 ms, less the clock's granularity
  EXPECT_LT(elapsed, 1000);
}

TEST_F(SerialPairTest, PurgeDropsWhatIsWaiting) {
  ASSERT_NO_FATAL_FAILURE(OpenBoth());
  ASSERT_EQ(first_.Write(kRequest), static_cast<int64_t>(kRequest.size()));
  std::this_thread::sleep_for(kCrossing);
  ASSERT_TRUE(second_.Purge());
  EXPECT_EQ(ReadOnce(second_), "");
}

// COM10 and above are written \\.\COMn; the spelling reaches the same port for any number.
TEST_F(SerialPairTest, DeviceNamespaceSpellingOpensTheSamePort) {
  ASSERT_NO_FATAL_FAILURE(OpenForExchange(first_, firstName_));
  const std::string spelled = SerialDevicePath(secondName_);
  ASSERT_EQ(spelled.rfind("\\\\.\\", 0), 0u) << spelled;
  EXPECT_EQ(SerialDevicePath(spelled), spelled);
  ASSERT_NO_FATAL_FAILURE(OpenForExchange(second_, spelled));
  ASSERT_TRUE(second_.Purge());
  ASSERT_EQ(first_.Write(kRequest), static_cast<int64_t>(kRequest.size()));
  std::this_thread::sleep_for(kCrossing);
  EXPECT_EQ(ReadOnce(second_), kRequest);
}

// The device's line settings from its properties, as the transport opens the port. Under wine
// the port is a pseudo-terminal, which keeps speed and stop bits but always reports eight bits
// without parity, so those two are only seen to be accepted; and termios has no one and a half
// stop bits, for which wine sets two. The rates without a termios constant (14400, 56000, 128000
// and 256000) are left out: wine sets them through a custom divisor that a pseudo-terminal
// ignores, and reads back 38400.
TEST_F(SerialPairTest, TransportOpensWithTheDevicesLineSettings) {
  const test::TSerialLineCase cases[] = {
      {"default 8N1", "9600", "8", nullptr, "0", 9600, 0},
      {"slowest, odd", "110", "7", "1", "0", 110, 0},
      {"seven bits, even", "19200", "7", "2", "0", 19200, 0},
      {"odd, two stop bits", "115200", "8", "1", "2", 115200, 2},
      {"one and a half stop bits", "4800", "5", "0", "1", 4800, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDevicePropertyList properties;
    test::SetSerialLine(properties, firstName_, c);
    TRS232_Connection connection(properties);
    TTerminalDataClass log;
    ASSERT_TRUE(connection.Open(&log)) << log.GetText();
    EXPECT_EQ(log.GetText(), "Try to open port " + firstName_ + "....\r\n" + firstName_ + " OK!");
    TSerialLineState actual;
    ASSERT_TRUE(connection.Handle->GetState(actual));
    EXPECT_EQ(actual.BaudRate, c.reportedRate);
    EXPECT_EQ(actual.StopBits, c.reportedStopBits);
  }
}

// The transport's own exchange: a request out, and the reply read until the line falls quiet.
TEST_F(SerialPairTest, TransportExchangesWithTheOtherEnd) {
  TDevicePropertyList properties;
  properties.SetValue("RS232Port", firstName_, kPropertyKindText);
  TRS232_Connection connection(properties);
  ASSERT_TRUE(connection.Open(nullptr));
  ASSERT_NO_FATAL_FAILURE(OpenForExchange(second_, secondName_));
  ASSERT_TRUE(second_.Purge());
  ASSERT_EQ(connection.Write(kRequest, nullptr), static_cast<int32_t>(kRequest.size()));
  std::this_thread::sleep_for(kCrossing);
  EXPECT_EQ(ReadOnce(second_), kRequest);
  ASSERT_EQ(second_.Write(kReply), static_cast<int64_t>(kReply.size()));
  std::string reply;
  EXPECT_EQ(connection.Read(5000, reply, nullptr), static_cast<int32_t>(kReply.size()));
  EXPECT_EQ(reply, kReply);
}

// Settings no port takes are refused before they reach it, and the port is closed again.
TEST_F(SerialPairTest, RefusedLineSettingsCloseThePortAgain) {
  const std::pair<const char*, const char*> refused[] = {
      {"RS232ByteSize", "9"},
      {"RS232Parity", "5"},
      {"RS232StopBits", "3"},
      {"RS232BaudRate", "0"},
  };
  for (const auto& [name, value] : refused) {
    EXPECT_EQ(FailedOpenLog(firstName_, name, value), "Try to open port " + firstName_ +
                                                          "....\r\n" + firstName_ +
                                                          " OK!\r\nERROR: SetCommState failure!")
        << name;
  }
}

// Needs no pair: a port nothing stands behind, in either spelling, and names of no COM port.
TEST(SerialOpenTest, PortThatCannotBeOpenedIsReportedAndStaysClosed) {
  for (const std::string port : {"COM250", "\\\\.\\COM250", "COM0", "LPT1", "/dev/ttyS0"}) {
    SCOPED_TRACE(port);
    TSerialPort direct;
    EXPECT_FALSE(direct.Open(port));
    EXPECT_FALSE(direct.IsOpen());
    EXPECT_FALSE(direct.Busy());
    EXPECT_EQ(FailedOpenLog(port),
              "Try to open port " + port + "....\r\nERROR: Port " + port + " can not be open!");
  }
}

// A device that opens but is no serial line has no line state to read.
TEST(SerialOpenTest, DeviceThatIsNoSerialPortFailsOnItsSettings) {
  const std::string device = "\\\\.\\NUL";
  EXPECT_EQ(FailedOpenLog(device), "Try to open port " + device + "....\r\n" + device +
                                       " OK!\r\nERROR: GetCommState failure!");
}

}  // namespace
}  // namespace orlimbex
