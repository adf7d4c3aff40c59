// Both transports against devsim: over TCP on loopback and over its pseudo-terminal, which the
// serial connection opens by path like a USB adapter. Time bounds are generous on purpose: only
// the lower bounds that the transports promise are checked closely.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/Cp1251.h"
#include "description/DevicePropertyList.h"
#include "kernel/TerminalDataClass.h"
#include "modbus/ModbusFrame.h"
#include "platform/SerialPort.h"
#include "tests/support/DevSimProcess.h"
#include "tests/support/RawPeers.h"
#include "tests/support/SerialLineCase.h"
#include "tests/support/TempDirectory.h"
#include "transport/QVTCPConnection.h"
#include "transport/RS232Connection.h"

namespace orlimbex {
namespace {

using test::TDeafPort;
using test::TDevSimProcess;
using test::TPseudoTerminal;
using test::TTempDirectory;
using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Holding registers 0 and 1 of every device the tests start.
const std::vector<std::string> kRegisters = {"--set", "holding:0=0x1234", "--set",
                                             "holding:1=0x5678"};

// The reply a healthy device gives to BuildReadFrame(1, 3, start, count) over kRegisters.
std::string ReadReplyData(const std::string& reply) {
  std::string data;
  return CheckReadReply(reply, 1, data) == kReplyAccepted ? data : "<rejected: " + reply + ">";
}

enum class TKind { Tcp, Serial };

// One devsim and a connection to it, opened. Members end in reverse order: the connection
// closes before devsim ends, and the directory goes last.
struct TLink {
  // Holds the pseudo-terminal link; devsim removes the link itself, the directory covers a crash.
  TTempDirectory Directory{"orlimbex-transport"};
  std::unique_ptr<TDevSimProcess> Device;
  std::unique_ptr<TQuorvantisConnection> Connection;
  std::string PtyPath;
};

// `timeOut` is the device's TimeOut property (the TCP read bound).
std::unique_ptr<TLink> OpenLink(TKind kind, std::vector<std::string> faults, int32_t timeOut = 2000,
                                TReplyEnd mode = TReplyEnd::Silence) {
  auto link = std::make_unique<TLink>();
  std::vector<std::string> arguments;
  if (kind == TKind::Tcp) {
    arguments = {"--tcp", "127.0.0.1:0"};
  } else {
    link->PtyPath = link->Directory.Path() + "/pty";
    arguments = {"--pty", link->PtyPath};
  }
  arguments.insert(arguments.end(), kRegisters.begin(), kRegisters.end());
  arguments.insert(arguments.end(), faults.begin(), faults.end());
  link->Device = std::make_unique<TDevSimProcess>(arguments);
  EXPECT_NE(link->Device->FirstLine(), "") << "devsim did not start from " << test::BinaryDir();

  TDevicePropertyList properties;
  properties.SetValue("TimeOut", std::to_string(timeOut), kPropertyKindInteger);
  properties.SetValue("ICMPOnConnect", "FALSE", kPropertyKindBoolean);
  if (kind == TKind::Tcp) {
    properties.SetValue("DeviceIPAddress", "127.0.0.1", kPropertyKindText);
    properties.SetValue("IPPort", std::to_string(link->Device->Port()), kPropertyKindInteger);
    link->Connection = std::make_unique<TQVTCPConnection>(properties);
  } else {
    properties.SetValue("RS232Port", link->PtyPath, kPropertyKindText);
    properties.SetValue("RS232BaudRate", "19200", kPropertyKindList);
    link->Connection = std::make_unique<TRS232_Connection>(properties);
  }
  link->Connection->UseReplyEnd(mode);
  TTerminalDataClass log;
  EXPECT_TRUE(link->Connection->Open(&log)) << log.GetText();
  return link;
}

// Every exchange over both transports, with either end of reply: the replies a device gives
// must read the same whichever the integrator chose.
struct TExchangeCase {
  TKind Kind;
  TReplyEnd Mode;
};

class ExchangeTest : public ::testing::TestWithParam<TExchangeCase> {
 protected:
  std::unique_ptr<TLink> Open(std::vector<std::string> faults, int32_t timeOut = 2000) const {
    return OpenLink(GetParam().Kind, std::move(faults), timeOut, GetParam().Mode);
  }
};

INSTANTIATE_TEST_SUITE_P(Transports, ExchangeTest,
                         ::testing::Values(TExchangeCase{TKind::Tcp, TReplyEnd::Silence},
                                           TExchangeCase{TKind::Tcp, TReplyEnd::Frame},
                                           TExchangeCase{TKind::Serial, TReplyEnd::Silence},
                                           TExchangeCase{TKind::Serial, TReplyEnd::Frame}),
                         [](const auto& info) {
                           return std::string(info.param.Kind == TKind::Tcp ? "Tcp" : "Serial") +
                                  (info.param.Mode == TReplyEnd::Frame ? "Frame" : "Silence");
                         });

TEST_P(ExchangeTest, RequestAndWholeReply) {
  const auto link = Open({});
  ASSERT_TRUE(link->Connection->IsOpen());
  // Twice over the same connection: the second exchange must not see traces of the first.
  for (const auto& [start, expected] :
       {std::pair{0, std::string("\x12\x34\x56\x78")}, std::pair{1, std::string("\x56\x78")}}) {
    const std::string request =
        BuildReadFrame(1, 3, start, static_cast<int32_t>(expected.size() / 2));
    EXPECT_EQ(link->Connection->Write(request, nullptr), static_cast<int32_t>(request.size()));
    std::string reply;
    const int32_t count = link->Connection->Read(5000, reply, nullptr);
    EXPECT_EQ(count, static_cast<int32_t>(reply.size()));
    EXPECT_EQ(ReadReplyData(reply), expected);
  }
}

// A line that returns every request before the device answers (devsim --echo): told so, the
// connection takes the echo back and reads the reply alone; a line told so that brings back
// something else, or nothing, fails the read with a line saying why.
TEST_P(ExchangeTest, AnEchoingLineIsReadPastItsEcho) {
  struct Case {
    const char* what;
    std::vector<std::string> line;
    std::string data;   // of the reply read, or "" for none
    const char* fault;  // the start of the line the read logs
  };
  const Case cases[] = {
      {"echo then reply", {"--echo"}, "\x12\x34\x56\x78", nullptr},
      {"echo then a late reply", {"--echo", "--delay", "100"}, "\x12\x34\x56\x78", nullptr},
      {"no echo but a reply",
       {},
       "",
       "Эхо запроса искажено (echo=1), ошибка линии; получено: :0103041234"},
      {"nothing at all", {"--silent"}, "", "Линия не вернула эхо запроса (echo=1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto link = Open(c.line, 1000);
    link->Connection->UseEcho(true);
    const std::string request = BuildReadFrame(1, 3, 0, 2);
    ASSERT_EQ(link->Connection->Write(request, nullptr), static_cast<int32_t>(request.size()));
    std::string reply;
    TTerminalDataClass log;
    const int32_t count = link->Connection->Read(1000, reply, &log);
    EXPECT_EQ(count, static_cast<int32_t>(reply.size()));
    if (c.fault == nullptr) {
      EXPECT_EQ(ReadReplyData(reply), c.data);
      EXPECT_EQ(log.GetText(), "");
    } else {
      EXPECT_EQ(count, 0);
      EXPECT_EQ(Utf8FromCp1251(log.GetText()).rfind(c.fault, 0), 0u)
          << Utf8FromCp1251(log.GetText());
    }
  }
}

struct TFaultCase {
  const char* what;
  std::vector<std::string> faults;
  int minReads;  // reads until the joined pieces make the whole reply, as the engine re-reads
  int maxReads;
};

// A late or cut reply is gathered exactly as before when the frame end is chosen: a piece without
// CR LF ends where the silence rule ends it. A short pause may or may not end a read on a busy
// machine, so only the long one is held to two reads.
TEST_P(ExchangeTest, LateAndSplitRepliesArriveWholeOverTheirReads) {
  const std::vector<TFaultCase> cases = {
      {"late reply", {"--delay", "300"}, 1, 1},
      {"pause shorter than the line's silence", {"--split", "10"}, 1, 2},
      {"pause beyond both gathering windows", {"--split", "1500"}, 2, 2},
  };
  for (const TFaultCase& fault : cases) {
    SCOPED_TRACE(fault.what);
    const auto link = Open(fault.faults, 10000);
    const std::string request = BuildReadFrame(1, 3, 0, 2);
    ASSERT_EQ(link->Connection->Write(request, nullptr), static_cast<int32_t>(request.size()));
    std::string joined;
    int reads = 0;
    while (reads < 3 && ReadReplyData(joined) != "\x12\x34\x56\x78") {
      std::string piece;
      EXPECT_GT(link->Connection->Read(10000, piece, nullptr), 0);
      joined += piece;
      ++reads;
    }
    EXPECT_EQ(ReadReplyData(joined), "\x12\x34\x56\x78");
    EXPECT_GE(reads, fault.minReads);
    EXPECT_LE(reads, fault.maxReads);
  }
}

TEST_P(ExchangeTest, SilentDeviceReadsNothingAfterTheTimeOut) {
  constexpr int32_t kTimeOut = 400;
  const auto link = Open({"--silent"}, kTimeOut);
  const std::string request = BuildReadFrame(1, 3, 0, 2);
  ASSERT_EQ(link->Connection->Write(request, nullptr), static_cast<int32_t>(request.size()));
  std::string reply = "stale";
  const Clock::time_point start = Clock::now();
  // The serial read takes its bound from the argument, the TCP read from the property.
  EXPECT_EQ(link->Connection->Read(kTimeOut, reply, nullptr), 0);
  const int64_t elapsed = MsSince(start);
  EXPECT_EQ(reply, "");
  EXPECT_GE(elapsed, kTimeOut - 20);  // tick counter granularity
  EXPECT_LT(elapsed, kTimeOut + 10000);
}

// Two owners of one line would purge each other's replies: the second is told why it cannot
// open it.
TEST(SerialExchangeTest, ALineAnotherConnectionHoldsIsBusy) {
  const auto link = OpenLink(TKind::Serial, {});
  TDevicePropertyList properties;
  properties.SetValue("RS232Port", link->PtyPath, kPropertyKindText);
  TRS232_Connection second(properties);
  TTerminalDataClass log;
  EXPECT_FALSE(second.Open(&log));
  EXPECT_NE(log.GetText().find("ERROR: Port " + link->PtyPath +
                               " can not be open!\r\nERROR: port "
                               "busy: " +
                               link->PtyPath + " is held by another program"),
            std::string::npos)
      << log.GetText();
  link->Connection->Close(nullptr);
  EXPECT_TRUE(second.Open(&log));
}

// A reply that comes after the read gave up sits in the line's buffer; the purge before the next
// frame must drop it, or it would be taken for the answer to that frame.
TEST(SerialExchangeTest, LateReplyIsPurgedBeforeTheNextWrite) {
  const auto link = OpenLink(TKind::Serial, {"--delay", "300"});
  ASSERT_TRUE(link->Connection->IsOpen());
  // A second descriptor on the same line shows when the late reply is waiting, without taking it.
  const int watcher = open(link->PtyPath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(watcher, 0);

  ASSERT_EQ(link->Connection->Write(BuildReadFrame(1, 3, 0, 2), nullptr), 17);
  pollfd watch{watcher, POLLIN, 0};
  EXPECT_EQ(poll(&watch, 1, 10000), 1) << "the late reply never arrived";
  close(watcher);

  const std::string request = BuildReadFrame(1, 3, 1, 1);
  ASSERT_EQ(link->Connection->Write(request, nullptr), static_cast<int32_t>(request.size()));
  std::string reply;
  link->Connection->Read(5000, reply, nullptr);
  EXPECT_EQ(ReadReplyData(reply), "\x56\x78");
}

TEST(SerialOpenTest, PortThatCannotBeOpenedIsReportedAndStaysClosed) {
  const TTempDirectory directory("orlimbex-transport");
  const std::string missing = directory.Path() + "/missing";
  for (const std::string& port : {missing, std::string("COM0"), std::string("LPT1")}) {
    TDevicePropertyList properties;
    properties.SetValue("RS232Port", port, kPropertyKindText);
    TRS232_Connection connection(properties);
    TTerminalDataClass log;
    EXPECT_FALSE(connection.Open(&log));
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_EQ(log.GetText(),
              "Try to open port " + port + "....\r\nERROR: Port " + port + " can not be open!");
  }
}

TEST(SerialOpenTest, NoPortNameFailsWithoutALine) {
  TDevicePropertyList properties;
  TRS232_Connection connection(properties);
  TTerminalDataClass log;
  EXPECT_FALSE(connection.Open(&log));
  EXPECT_EQ(log.GetText(), "");
}

TEST(SerialOpenTest, FileThatIsNoTerminalFailsOnItsSettings) {
  const TTempDirectory directory("orlimbex-transport");
  const std::string path = directory.Path() + "/plain";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  TDevicePropertyList properties;
  properties.SetValue("RS232Port", path, kPropertyKindText);
  TRS232_Connection connection(properties);
  TTerminalDataClass log;
  EXPECT_FALSE(connection.Open(&log));
  EXPECT_FALSE(connection.IsOpen());
  EXPECT_EQ(log.GetText(), "Try to open port " + path + "....\r\n" + path +
                               " OK!\r\nERROR: GetCommState failure!");
}

using test::TSerialLineCase;

class SerialLineSettingsTest : public ::testing::TestWithParam<TSerialLineCase> {};

// A pseudo-terminal keeps speed and stop bits but always reports eight bits without parity, so
// those two are only seen to be accepted.
TEST_P(SerialLineSettingsTest, PortTakesTheDevicesLineSettings) {
  const TSerialLineCase& line = GetParam();
  TPseudoTerminal terminal;
  ASSERT_FALSE(terminal.Path().empty());
  TDevicePropertyList properties;
  test::SetSerialLine(properties, terminal.Path(), line);
  TRS232_Connection connection(properties);
  TTerminalDataClass log;
  ASSERT_TRUE(connection.Open(&log)) << log.GetText();
  TSerialLineState actual;
  ASSERT_TRUE(connection.Handle->GetState(actual));
  EXPECT_EQ(actual.BaudRate, line.reportedRate);
  EXPECT_EQ(actual.StopBits, line.reportedStopBits);
}

// The fifteen rates a device may name, four of them without a termios constant.
INSTANTIATE_TEST_SUITE_P(
    Table, SerialLineSettingsTest,
    ::testing::Values(TSerialLineCase{"Default8N1", "9600", "8", nullptr, "0", 9600, 0},
                      TSerialLineCase{"Baud110Odd", "110", "7", "1", "0", 110, 0},
                      TSerialLineCase{"Baud300Even", "300", "7", "2", "2", 300, 2},
                      TSerialLineCase{"Baud600Mark", "600", "8", "3", "0", 600, 0},
                      TSerialLineCase{"Baud1200Space", "1200", "8", "4", "0", 1200, 0},
                      TSerialLineCase{"Baud2400", "2400", "8", "0", "0", 2400, 0},
                      TSerialLineCase{"Baud4800OneAndAHalf", "4800", "5", "0", "1", 4800, 2},
                      TSerialLineCase{"Baud14400", "14400", "8", "0", "0", 14400, 0},
                      TSerialLineCase{"Baud19200", "19200", "8", "0", "0", 19200, 0},
                      TSerialLineCase{"Baud38400", "38400", "8", "0", "0", 38400, 0},
                      TSerialLineCase{"Baud56000", "56000", "8", "2", "0", 56000, 0},
                      TSerialLineCase{"Baud57600", "57600", "8", "0", "0", 57600, 0},
                      TSerialLineCase{"Baud115200", "115200", "8", "0", "0", 115200, 0},
                      TSerialLineCase{"Baud128000", "128000", "8", "0", "0", 128000, 0},
                      TSerialLineCase{"Baud256000", "256000", "8", "0", "2", 256000, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SerialOpenTest, RefusedLineSettingsCloseThePortAgain) {
  const std::pair<const char*, const char*> refused[] = {
      {"RS232ByteSize", "9"},
      {"RS232Parity", "5"},
      {"RS232StopBits", "3"},
      {"RS232BaudRate", "0"},
  };
  TPseudoTerminal terminal;
  ASSERT_FALSE(terminal.Path().empty());
  for (const auto& [name, value] : refused) {
    TDevicePropertyList properties;
    properties.SetValue("RS232Port", terminal.Path(), kPropertyKindText);
    properties.SetValue(name, value, kPropertyKindText);
    TRS232_Connection connection(properties);
    TTerminalDataClass log;
    EXPECT_FALSE(connection.Open(&log)) << name;
    EXPECT_FALSE(connection.IsOpen()) << name;
    EXPECT_EQ(log.GetText(), "Try to open port " + terminal.Path() + "....\r\n" + terminal.Path() +
                                 " OK!\r\nERROR: SetCommState failure!")
        << name;
  }
}

// Open clears the port's line events after the time-outs; a closed port has none to clear.
TEST(SerialOpenTest, EventMaskClearsOnlyOnAnOpenPort) {
  TPseudoTerminal terminal;
  ASSERT_FALSE(terminal.Path().empty());
  TSerialPort port;
  EXPECT_FALSE(port.ClearEventMask());
  ASSERT_TRUE(port.Open(terminal.Path()));
  EXPECT_TRUE(port.ClearEventMask());
  EXPECT_TRUE(port.Close());
  EXPECT_FALSE(port.ClearEventMask());
}

TEST(SerialOpenTest, ClosedPortNeitherReadsNorWrites) {
  TDevicePropertyList properties;
  TRS232_Connection connection(properties);
  std::string data = "stale";
  EXPECT_EQ(connection.Read(100, data, nullptr), 0);
  EXPECT_EQ(data, "");
  EXPECT_EQ(connection.Write(":010300000001FB\r\n", nullptr), 0);
  EXPECT_TRUE(connection.Close(nullptr));
}

TEST(TcpOpenTest, ConnectWhereNothingListensFailsFast) {
  TDeafPort deaf;
  ASSERT_NE(deaf.Port(), 0);
  TDevicePropertyList properties;
  properties.SetValue("DeviceIPAddress", "127.0.0.1", kPropertyKindText);
  properties.SetValue("IPPort", std::to_string(deaf.Port()), kPropertyKindInteger);
  properties.SetValue("ICMPOnConnect", "FALSE", kPropertyKindBoolean);
  properties.SetValue("TimeOut", "30000", kPropertyKindInteger);
  TQVTCPConnection connection(properties);
  TTerminalDataClass log;
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(connection.Open(&log));
  EXPECT_LT(MsSince(start), 10000);  // refused at once, far within the time-out
  EXPECT_FALSE(connection.IsOpen());
  EXPECT_EQ(log.GetText(), "");
}

// A listener whose accept queue is full drops new connection requests, the way a host that does
// not answer looks to the client: the connect must give up after TimeOut, not after minutes.
TEST(TcpOpenTest, ConnectToAHostThatDoesNotAnswerEndsAfterTheTimeOut) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // Fill the queue, then check that one more request really goes unanswered.
  std::vector<int> clients;
  bool queueFull = false;
  for (int i = 0; i < 4 && !queueFull; ++i) {
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    clients.push_back(client);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), length) == 0) continue;
    pollfd watch{client, POLLOUT, 0};
    queueFull = poll(&watch, 1, 300) == 0;
  }
  const auto cleanUp = [&] {
    for (int client : clients)
      close(client);
    close(listener);
  };
  if (!queueFull) {
    cleanUp();
    GTEST_SKIP() << "this kernel answers connects beyond a full accept queue";
  }

  TDevicePropertyList properties;
  properties.SetValue("DeviceIPAddress", "127.0.0.1", kPropertyKindText);
  properties.SetValue("IPPort", std::to_string(ntohs(address.sin_port)), kPropertyKindInteger);
  properties.SetValue("ICMPOnConnect", "FALSE", kPropertyKindBoolean);
  properties.SetValue("TimeOut", "200", kPropertyKindInteger);  // raised to the 1 s floor
  TQVTCPConnection connection(properties);
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(connection.Open(nullptr));
  const int64_t elapsed = MsSince(start);
  cleanUp();
  EXPECT_GE(elapsed, 1000 - 20);
  EXPECT_LT(elapsed, 20000);
}

TEST(TcpOpenTest, CloseSaysDisconnectedOnlyAfterAConnection) {
  TDevicePropertyList properties;
  TQVTCPConnection never(properties);
  TTerminalDataClass log;
  EXPECT_TRUE(never.Close(&log));
  EXPECT_EQ(log.GetText(), "Disconnect started...");

  const auto link = OpenLink(TKind::Tcp, {});
  TTerminalDataClass closeLog;
  EXPECT_TRUE(link->Connection->Close(&closeLog));
  EXPECT_FALSE(link->Connection->IsOpen());
  EXPECT_EQ(closeLog.GetText(), "Disconnect started...\r\nDisconnected");
}

TEST(TcpOpenTest, WithoutAConnectionWriteAnswersMinus15AndReadNothing) {
  TDevicePropertyList properties;
  TQVTCPConnection connection(properties);
  EXPECT_EQ(connection.Write(":010300000001FB\r\n", nullptr), -15);
  std::string data = "stale";
  EXPECT_EQ(connection.Read(100, data, nullptr), 0);
  EXPECT_EQ(data, "");
}

TEST(TcpOpenTest, WriteAfterThePeerWentAwayFails) {
  auto link = OpenLink(TKind::Tcp, {});
  link->Device.reset();  // devsim ends; its side of the connection closes
  const std::string request = BuildReadFrame(1, 3, 0, 1);
  // The first send may still be taken by the local stack; the reset it provokes fails the next.
  int32_t result = 0;
  for (int i = 0; i < 50 && result >= 0; ++i) {
    result = link->Connection->Write(request, nullptr);
    if (result >= 0) usleep(20000);
  }
  EXPECT_EQ(result, -1);
}

}  // namespace
}  // namespace orlimbex
