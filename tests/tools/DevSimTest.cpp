// devsim as the driver, the tests and integrators meet it: the request handling on its own, then
// the process over TCP and a pseudo-terminal, with replies checked by the driver's own framing
// code, and a standard Modbus master (pymodbus) as an outside peer.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "modbus/ModbusFrame.h"
#include "tests/support/DevSimProcess.h"
#include "tests/support/Pymodbus.h"
#include "tests/support/TempDirectory.h"
#include "tools/devsim/AsciiLine.h"
#include "tools/devsim/DeviceSet.h"
#include "tools/devsim/FaultPlan.h"
#include "tools/devsim/RegisterMap.h"

namespace orlimbex {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using test::TChildProcess;
using test::TDevSimProcess;
using test::TTempDirectory;

// Negative checks ("nothing arrives") wait this long; positive ones wait far longer.
constexpr auto kQuietWait = 700ms;
constexpr auto kReplyWait = 10s;

std::string Bytes(const std::string& hex) {
  return HexToBinary(hex);
}

std::string Hex(const std::string& bytes) {
  std::string text;
  for (const char byte : bytes)
    text += ByteToHex(static_cast<uint8_t>(byte));
  return text;
}

// --- request handling, without any I/O ---------------------------------------------------

struct TRequestCase {
  const char* Request;  // PDU hex: function and data
  const char* Reply;
  const char* Write;  // the --dump line, "" when nothing was written
};

// One map for the whole table, in order: the reads after a write see what it wrote.
TEST(DevSimRequestTest, AnswersEachFunctionAndItsExceptions) {
  TRegisterMap map;
  map.Set(TTableKind::Coil, 0, 1);
  map.Set(TTableKind::Coil, 2, 1);
  map.Set(TTableKind::Coil, 9, 1);
  map.Set(TTableKind::Discrete, 3, 1);
  map.Set(TTableKind::Input, 5, 777);
  map.Set(TTableKind::Holding, 0, 0x1234);
  map.Set(TTableKind::Holding, 1, 7);
  map.Set(TTableKind::Holding, 65535, 0xBEEF);
  const TRequestCase cases[] = {
      {"0100000003", "010105", ""},
      {"010000000A", "01020502", ""},
      {"0200000004", "020108", ""},
      {"0300000002", "030412340007", ""},
      {"03FFFF0001", "0302BEEF", ""},
      {"0400050001", "04020309", ""},
      {"05000AFF00", "05000AFF00", "write unit 1 function 5 address 10 values 1"},
      {"0100080003", "010106", ""},
      {"05000A0000", "05000A0000", "write unit 1 function 5 address 10 values 0"},
      {"0100080003", "010102", ""},
      {"06001404D2", "06001404D2", "write unit 1 function 6 address 20 values 1234"},
      {"0300140001", "030204D2", ""},
      {"0F0010000A020F02", "0F0010000A",
       "write unit 1 function 15 address 16 values 1 1 1 1 0 0 0 0 0 1"},
      {"010010000A", "01020F02", ""},
      {"10000A0002040001FFFF", "10000A0002", "write unit 1 function 16 address 10 values 1 65535"},
      {"03000A0002", "03040001FFFF", ""},
      // Exception 1: functions devsim does not serve.
      {"07", "8701", ""},
      {"11", "9101", ""},
      {"2B0E0100", "AB01", ""},
      // Exception 3 for quantities outside the limits, 2 for ranges past the last address.
      {"0300000000", "8303", ""},
      {"030000007E", "8303", ""},
      {"03FFFF0002", "8302", ""},
      {"01000007D1", "8103", ""},
      {"02FFF00011", "8202", ""},
      {"0FFFFF00020103", "8F02", ""},
      {"100000000000", "9003", ""},
      {"10FFFF00020400010002", "9002", ""},
      // Exception 3: malformed bodies and a coil value that is neither on nor off.
      {"03000000", "8303", ""},
      {"030000000100", "8303", ""},
      {"05000A1234", "8503", ""},
      {"0600", "8603", ""},
      {"0F0000000A01FF", "8F03", ""},
      {"10000A00020300010002", "9003", ""},
      {"10000A0002020001", "9003", ""},
      {"10000A", "9003", ""},
  };
  for (const TRequestCase& test : cases) {
    SCOPED_TRACE(test.Request);
    std::optional<TWriteRecord> write;
    EXPECT_EQ(Hex(map.Handle(Bytes(test.Request), &write)), test.Reply);
    EXPECT_EQ(write ? FormatWriteLine(1, *write) : "", test.Write);
  }
  // A refused write changes nothing.
  EXPECT_EQ(map.Get(TTableKind::Holding, 65535), 0xBEEF);
  EXPECT_EQ(map.Get(TTableKind::Coil, 65535), 0);
}

TEST(DevSimRequestTest, RampsStepRegistersAndWrapAtSixteenBits) {
  TRegisterMap map;
  map.Set(TTableKind::Holding, 7, 65534);
  map.Set(TTableKind::Input, 2, 1);
  EXPECT_TRUE(map.AddRamp({TTableKind::Holding, 7, 3}));
  EXPECT_TRUE(map.AddRamp({TTableKind::Input, 2, 65535}));  // a step of -1
  EXPECT_FALSE(map.AddRamp({TTableKind::Coil, 0, 1}));
  EXPECT_FALSE(map.AddRamp({TTableKind::Discrete, 0, 1}));
  map.AdvanceRamps();
  EXPECT_EQ(map.Get(TTableKind::Holding, 7), 1);
  EXPECT_EQ(map.Get(TTableKind::Input, 2), 0);
  map.AdvanceRamps();
  EXPECT_EQ(Hex(map.Handle(Bytes("0300070001"))), "03020004");
  EXPECT_EQ(Hex(map.Handle(Bytes("0400020001"))), "0402FFFF");
  EXPECT_EQ(map.Get(TTableKind::Coil, 0), 0);
}

TEST(DevSimFrameTest, LinesRunFromAColonToTheLineFeed) {
  TAsciiLineAssembler assembler;
  std::vector<std::string> lines;
  for (const char* piece : {"noise\r\n:0103", "00000002FA\r", "\n", "::01", "06\n:AB:CD\n"})
    assembler.Feed(piece, lines);
  EXPECT_EQ(lines, (std::vector<std::string>{":010300000002FA", ":0106", ":CD"}));

  // An endless line is dropped whole; the next frame is read as usual.
  lines.clear();
  assembler.Feed(":" + std::string(5000, '0') + "\r\n:01\r\n", lines);
  EXPECT_EQ(lines, (std::vector<std::string>{":01"}));
}

TEST(DevSimFrameTest, RequestFramesNeedHexDigitsAndTheirLrc) {
  const struct {
    const char* Line;
    bool Read;
  } cases[] = {
      {":010300000002FA", true}, {":010300000002fa", true},  {":010300000002FB", false},
      {":010300000002F", false}, {":01030000000GFA", false}, {":01 0300000002FA", false},
      {":0101FE", true},         {":01FF", false},           {"010300000002FA", false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Line);
    EXPECT_EQ(DecodeRequestFrame(test.Line).has_value(), test.Read);
  }
  const std::optional<TRequestFrame> frame = DecodeRequestFrame(":110300000002EA");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->Address, 0x11);
  EXPECT_EQ(Hex(frame->Pdu), "0300000002");
  EXPECT_EQ(EncodeReplyFrame(1, Bytes("0300000002")), ":010300000002FA\r\n");
  EXPECT_EQ(EncodeReplyFrame(1, Bytes("0300000002"), true), ":010300000002FB\r\n");
}

TEST(DevSimFrameTest, FaultsHoldForTheirCountThenStop) {
  TFaultPlan plan;
  plan.DelayMs = 100;
  plan.SplitMs = 50;
  plan.Remaining = 2;
  for (int request = 0; request < 2; ++request) {
    const std::vector<TTimedPiece> pieces = plan.TakeForRequest().Schedule(":0102\r\n");
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].DelayMs, 100);
    EXPECT_EQ(pieces[1].DelayMs, 150);
    EXPECT_EQ(pieces[0].Bytes + pieces[1].Bytes, ":0102\r\n");
  }
  const std::vector<TTimedPiece> pieces = plan.TakeForRequest().Schedule(":0102\r\n");
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].DelayMs, 0);
}

// --- the process -------------------------------------------------------------------------

// The port of the "listening on 127.0.0.1:PORT" line; 0 when there was none.
uint16_t ListeningPort(const TDevSimProcess& sim) {
  const std::string prefix = "listening on 127.0.0.1:";
  EXPECT_EQ(sim.FirstLine().rfind(prefix, 0), 0u) << sim.FirstLine();
  return static_cast<uint16_t>(sim.Port());
}

// One byte stream to devsim: a TCP client or the device side of its pseudo-terminal.
class TStream {
 public:
  static TStream Tcp(uint16_t port) {
    TStream stream;
    stream.fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(stream.fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return stream;
  }
  // Opened and set up as the driver's serial port opens a device path.
  static TStream SerialPort(const std::string& path) {
    TStream stream;
    stream.fd_ = open(path.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(stream.fd_, 0) << path;
    termios settings{};
    if (tcgetattr(stream.fd_, &settings) == 0) {
      cfmakeraw(&settings);
      cfsetspeed(&settings, B9600);
      tcsetattr(stream.fd_, TCSANOW, &settings);
    }
    tcflush(stream.fd_, TCIOFLUSH);
    return stream;
  }
  TStream() = default;
  TStream(TStream&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ~TStream() {
    if (fd_ >= 0) close(fd_);
  }

  void Send(const std::string& text) const {
    EXPECT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // What arrives until a line feed, the limit or the end of the stream.
  std::string ReadLine(std::chrono::milliseconds limit = kReplyWait) const {
    std::string text;
    const auto deadline = TClock::now() + limit;
    while (text.empty() || text.back() != '\n') {
      const std::string piece = ReadSome(deadline);
      if (piece.empty()) break;
      text += piece;
    }
    return text;
  }
  // What arrives until `count` bytes, the limit or the end of the stream; more when a read
  // brings more, so that a stray byte shows.
  std::string ReadBytes(std::size_t count, std::chrono::milliseconds limit = kReplyWait) const {
    std::string text;
    const auto deadline = TClock::now() + limit;
    while (text.size() < count) {
      const std::string piece = ReadSome(deadline);
      if (piece.empty()) break;
      text += piece;
    }
    return text;
  }
  // What one read gives before the deadline; "" when nothing came.
  std::string ReadSome(TClock::time_point deadline) const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now());
    pollfd ready{fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return "";
    char buffer[512];
    const ssize_t count = read(fd_, buffer, sizeof buffer);
    return count > 0 ? std::string(buffer, static_cast<std::size_t>(count)) : "";
  }

 private:
  int fd_ = -1;
};

// Reads `quantity` holding registers from `start` and checks the reply as the driver does.
int32_t ReadHolding(const TStream& stream, int32_t unit, int32_t start, int32_t quantity,
                    std::string* data = nullptr, std::chrono::milliseconds limit = kReplyWait) {
  stream.Send(BuildReadFrame(unit, 3, start, quantity));
  const std::string reply = stream.ReadLine(limit);
  std::string bytes;
  const int32_t code = CheckReadReply(reply, unit, bytes);
  if (data != nullptr) *data = bytes;
  return code;
}

TEST(DevSimProcessTest, ServesPresetRegistersToRawFrames) {
  TDevSimProcess sim(
      {"--tcp", "127.0.0.1:0", "--set", "holding:10=0x1234", "--set", "holding:11=42"});
  const TStream client = TStream::Tcp(ListeningPort(sim));
  std::string data;
  EXPECT_EQ(ReadHolding(client, 1, 10, 2, &data), kReplyAccepted);
  EXPECT_EQ(Hex(data), "1234002A");

  // Line noise, an endless line and a frame with a bad LRC get no answer but break nothing.
  client.Send("\x01\xFFnoise:" + std::string(3000, 'A') + "\r\n:010300000002FB\r\n");
  EXPECT_EQ(ReadHolding(client, 1, 11, 1, &data), kReplyAccepted);
  EXPECT_EQ(Hex(data), "002A");
}

TEST(DevSimProcessTest, AnswersOnlyItsUnitsEachWithItsOwnTables) {
  TDevSimProcess sim(
      {"--tcp", "127.0.0.1:0", "--unit", "3", "--set", "holding:0=5", "--unit", "7"});
  const TStream client = TStream::Tcp(ListeningPort(sim));
  std::string data;
  EXPECT_EQ(ReadHolding(client, 3, 0, 1, &data), kReplyAccepted);
  EXPECT_EQ(Hex(data), "0005");
  EXPECT_EQ(ReadHolding(client, 7, 0, 1, &data), kReplyAccepted);
  EXPECT_EQ(Hex(data), "0000");
  EXPECT_EQ(ReadHolding(client, 1, 0, 1, nullptr, kQuietWait), kReplyNotAFrame);
}

TEST(DevSimProcessTest, ClientsAreServedAtOnceAndOneAfterAnother) {
  TDevSimProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1", "--delay", "2000", "--unit", "2"});
  const uint16_t port = ListeningPort(sim);
  const TStream slow = TStream::Tcp(port);
  slow.Send(BuildReadFrame(1, 3, 0, 1));
  const auto start = TClock::now();
  {
    // The late device must not hold up another client meanwhile.
    const TStream quick = TStream::Tcp(port);
    EXPECT_EQ(ReadHolding(quick, 2, 0, 1), kReplyAccepted);
    EXPECT_LT(TClock::now() - start, 1500ms);
  }
  std::string data;
  EXPECT_EQ(CheckReadReply(slow.ReadLine(), 1, data), kReplyAccepted);
  EXPECT_GE(TClock::now() - start, 1500ms);
  const TStream next = TStream::Tcp(port);
  EXPECT_EQ(ReadHolding(next, 2, 0, 1), kReplyAccepted);
}

// Each fault for the next two requests, then a correct answer again.
TEST(DevSimProcessTest, FaultsChosenByTheTestThenRecovery) {
  constexpr int32_t kNoReply = 1;
  const struct {
    std::vector<std::string> Fault;
    int32_t Code;
  } cases[] = {
      {{"--bad-lrc"}, kReplyLrcMismatch},
      {{"--wrong-address"}, kReplyWrongAddress},
      {{"--exception", "2"}, kReplyException},
      {{"--silent"}, kNoReply},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Fault[0]);
    std::vector<std::string> arguments = {"--tcp", "127.0.0.1:0", "--unit", "4"};
    arguments.insert(arguments.end(), test.Fault.begin(), test.Fault.end());
    arguments.insert(arguments.end(), {"--fault-count", "2"});
    TDevSimProcess sim(arguments);
    const TStream client = TStream::Tcp(ListeningPort(sim));
    for (int request = 0; request < 2; ++request) {
      client.Send(BuildReadFrame(4, 3, 0, 1));
      const std::string reply = client.ReadLine(test.Code == kNoReply ? kQuietWait : kReplyWait);
      std::string data;
      EXPECT_EQ(reply.empty() ? kNoReply : CheckReadReply(reply, 4, data), test.Code) << reply;
    }
    EXPECT_EQ(ReadHolding(client, 4, 0, 1), kReplyAccepted);
  }
}

// Command-line words, from text split at its spaces.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;)
    words.push_back(word);
  return words;
}

// The text of a frame from ":" to its data, completed with its LRC and CR LF.
std::string WithLrc(const std::string& text) {
  return text + ByteToHex(CalcLRC(text)) + "\r\n";
}

// Replies that do not fit their request, each otherwise right down to its LRC. In order: a
// fault with a count is spent by the row before the next.
TEST(DevSimProcessTest, RepliesThatDoNotFitTheirRequest) {
  TDevSimProcess sim(Words(
      "--tcp 127.0.0.1:0 --set holding:0=0x1111 --set holding:1=0x2222 --set holding:2=0x3333 "
      "--set holding:3=0x4444 --unit 1 --wrong-function 4 --unit 2 --data-bytes 4 "
      "--fault-count 1 --unit 3 --byte-count 16 --data-bytes 4 --unit 4 --byte-count 2"));
  const TStream client = TStream::Tcp(ListeningPort(sim));
  const struct {
    const char* What;
    const char* Request;  // frames without their LRC
    const char* Reply;
  } cases[] = {
      {"another function code", ":010300000002", ":01040411112222"},
      {"another function code, on an exception too", ":010300000000", ":010403"},
      {"two registers of four, the count saying 4", ":020300000004", ":02030411112222"},
      {"the fault spent, the whole answer", ":020300000004", ":0203081111222233334444"},
      {"a count of 16 with 4 data bytes", ":030300000004", ":03031011112222"},
      {"a count of 2 with all 8 data bytes", ":040300000004", ":0403021111222233334444"},
      {"a count that lies on coils too", ":040100000008", ":04010200"},
      {"an exception keeps its body", ":030300000000", ":038303"},
      {"a single write answered as usual", ":0306000A0007", ":0306000A0007"},
      {"a multiple write answered as usual", ":0310000A0001020009", ":0310000A0001"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.What) + ": " + test.Request);
    client.Send(WithLrc(test.Request));
    EXPECT_EQ(client.ReadLine(), WithLrc(test.Reply));
  }
}

TEST(DevSimProcessTest, ExceptionReplyCarriesTheChosenCodeForEveryRequest) {
  TDevSimProcess sim({"--tcp", "127.0.0.1:0", "--exception", "2"});
  const TStream client = TStream::Tcp(ListeningPort(sim));
  for (int request = 0; request < 3; ++request) {
    client.Send(BuildReadFrame(1, 3, 0, 1));
    EXPECT_EQ(client.ReadLine(), ":018302" + ByteToHex(CalcLRC(":018302")) + "\r\n");
  }
}

TEST(DevSimProcessTest, SplitReplyComesInTwoPiecesWithAPause) {
  TDevSimProcess sim({"--tcp", "127.0.0.1:0", "--split", "600"});
  const TStream client = TStream::Tcp(ListeningPort(sim));
  client.Send(BuildReadFrame(1, 3, 0, 2));
  const std::string first = client.ReadSome(TClock::now() + kReplyWait);
  const auto firstAt = TClock::now();
  std::string data;
  EXPECT_EQ(CheckReadReply(first, 1, data), kReplyLrcMismatch) << first;
  const std::string whole = first + client.ReadLine();
  EXPECT_GE(TClock::now() - firstAt, 400ms);
  EXPECT_EQ(CheckReadReply(whole, 1, data), kReplyAccepted) << whole;
}

TEST(DevSimProcessTest, BaudPacesEveryCharacterOfTheReply) {
  // 1200 baud: 10 bits a character, 8.33 ms each; the request has 17 characters (its CR LF
  // included) and a two-register reply 19.
  constexpr auto kCharacter = std::chrono::nanoseconds(10'000'000'000LL / 1200);
  TDevSimProcess sim({"--tcp", "127.0.0.1:0", "--baud", "1200"});
  const TStream client = TStream::Tcp(ListeningPort(sim));
  const auto sent = TClock::now();
  client.Send(BuildReadFrame(1, 3, 0, 2));
  const std::string first = client.ReadSome(sent + kReplyWait);
  EXPECT_LT(first.size(), 19u) << first;
  const std::string whole = first + client.ReadLine();
  EXPECT_GE(TClock::now() - sent, (17 + 19) * kCharacter);
  std::string data;
  EXPECT_EQ(CheckReadReply(whole, 1, data), kReplyAccepted) << whole;
}

TEST(DevSimProcessTest, StatsCountRequestsForItsUnitsAndThoseAnswered) {
  TDevSimProcess sim({"--tcp", "127.0.0.1:0", "--stats", "--unit", "1", "--unit", "2", "--silent"});
  const TStream client = TStream::Tcp(ListeningPort(sim));
  EXPECT_EQ(ReadHolding(client, 1, 0, 1), kReplyAccepted);
  EXPECT_EQ(ReadHolding(client, 1, 0, 1), kReplyAccepted);
  client.Send(BuildReadFrame(2, 3, 0, 1));  // unit 2 is silent
  client.Send(BuildReadFrame(9, 3, 0, 1));  // nobody's
  // The totals grow to their final values within a few one-second lines.
  std::string line;
  for (int i = 0; i < 5 && line != "stats requests 3 answered 2"; ++i)
    line = sim.NextLine();
  EXPECT_EQ(line, "stats requests 3 answered 2");
}

TEST(DevSimProcessTest, RampedRegisterGrowsEverySecond) {
  TDevSimProcess sim({"--tcp", "127.0.0.1:0", "--unit", "2", "--set", "holding:3=100", "--ramp",
                      "holding:3=5", "--unit", "3"});
  const TStream client = TStream::Tcp(ListeningPort(sim));
  std::string first;
  ASSERT_EQ(ReadHolding(client, 2, 3, 1, &first), kReplyAccepted);
  std::this_thread::sleep_for(1500ms);
  std::string second;
  ASSERT_EQ(ReadHolding(client, 2, 3, 1, &second), kReplyAccepted);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  const auto value = [](const std::string& data) {
    return static_cast<uint8_t>(data[0]) << 8 | static_cast<uint8_t>(data[1]);
  };
  EXPECT_GE(value(first), 100);
  EXPECT_GT(value(second), value(first));
  EXPECT_EQ((value(second) - value(first)) % 5, 0);
  // Another unit's register of the same number stays where it was.
  std::string other;
  EXPECT_EQ(ReadHolding(client, 3, 3, 1, &other), kReplyAccepted);
  EXPECT_EQ(Hex(other), "0000");
}

TEST(DevSimProcessTest, DumpShowsEveryAcceptedWrite) {
  TDevSimProcess sim({"--tcp", "127.0.0.1:0", "--dump", "--unit", "5"});
  const TStream client = TStream::Tcp(ListeningPort(sim));
  for (const auto& [function, value] : {std::pair{6, 1234.0}, {16, 65538.0}, {5, 1.0}}) {
    std::string frame;
    ASSERT_EQ(BuildWriteFrame(5, static_cast<uint16_t>(function), 10, value, frame),
              TWriteFrameResult::Built);
    client.Send(frame);
    EXPECT_EQ(CheckWriteReply(client.ReadLine(), 5), kReplyAccepted);
  }
  client.Send(BuildReadFrame(5, 3, 65535, 2));  // refused: nothing written, nothing shown
  EXPECT_EQ(CheckWriteReply(client.ReadLine(), 5), kReplyException);
  EXPECT_EQ(sim.NextLine(), "write unit 5 function 6 address 10 values 1234");
  EXPECT_EQ(sim.NextLine(), "write unit 5 function 16 address 10 values 2 1");
  EXPECT_EQ(sim.NextLine(), "write unit 5 function 5 address 10 values 1");
  EXPECT_EQ(sim.NextLine(kQuietWait), "");
}

// --- the line's echo, as a 2-wire RS-485 adapter gives it -------------------------------

TEST(DevSimEchoTest, EveryFrameComesBackUnchangedBeforeAnyAnswer) {
  const TTempDirectory directory("devsimtest");
  const std::string path = directory.Path() + "/echo.tty";
  TDevSimProcess sim(
      {"--tcp", "127.0.0.1:0", "--pty", path, "--echo", "--set", "holding:10=0xBEEF"});
  ASSERT_EQ(sim.NextLine().rfind("pty " + path + " -> ", 0), 0u);
  const struct {
    const char* What;
    std::string Sent;
    std::string Answer;  // what follows the echo
  } cases[] = {
      {"a frame for a unit nobody plays", WithLrc(":090300000001"), ""},
      {"a bad LRC (FB is right)", ":010300000001FC\r\n", ""},
      {"lower-case digits", ":0103000a0001f1\r\n", WithLrc(":010302BEEF")},
      // To another register than the read's, which the next pass reads again.
      {"a write, whose answer is the same bytes", WithLrc(":0106000B0007"),
       WithLrc(":0106000B0007")},
  };
  for (const bool serial : {false, true}) {
    const TStream stream = serial ? TStream::SerialPort(path) : TStream::Tcp(ListeningPort(sim));
    for (const auto& test : cases) {
      SCOPED_TRACE(std::string(serial ? "pty, " : "tcp, ") + test.What);
      stream.Send(test.Sent);
      // A stray reply shows in this row or the next.
      EXPECT_EQ(stream.ReadBytes(test.Sent.size() + test.Answer.size()), test.Sent + test.Answer);
    }
    EXPECT_EQ(stream.ReadSome(TClock::now() + kQuietWait), "");
  }
}

// The echo of a write looks exactly like a success reply; a silent device adds nothing to it.
TEST(DevSimEchoTest, ASilentDeviceLeavesOnlyTheEcho) {
  TDevSimProcess sim({"--tcp", "127.0.0.1:0", "--echo", "--dump", "--silent"});
  const TStream client = TStream::Tcp(ListeningPort(sim));
  const std::string write = WithLrc(":0106000A0007");
  client.Send(write);
  EXPECT_EQ(client.ReadBytes(write.size()), write);
  EXPECT_EQ(client.ReadSome(TClock::now() + kQuietWait), "");
  EXPECT_EQ(sim.NextLine(), "write unit 1 function 6 address 10 values 7");
}

// The echo of the next request does not queue behind a late answer still waiting.
TEST(DevSimEchoTest, EchoGoesOutWhileAnAnswerIsLate) {
  TDevSimProcess sim({"--tcp", "127.0.0.1:0", "--echo", "--delay", "3000"});
  const TStream client = TStream::Tcp(ListeningPort(sim));
  const std::string late = WithLrc(":010300000001");
  const std::string nobodys = WithLrc(":090300000001");
  const std::string answer = WithLrc(":0103020000");
  client.Send(late);
  EXPECT_EQ(client.ReadBytes(late.size()), late);
  client.Send(nobodys);
  EXPECT_EQ(client.ReadBytes(nobodys.size() + answer.size()), nobodys + answer);
}

TEST(DevSimEchoTest, PacedEchoTakesTheRequestsTimeAndTheAnswerFollows) {
  constexpr auto kCharacter = std::chrono::nanoseconds(10'000'000'000LL / 1200);
  TDevSimProcess sim({"--tcp", "127.0.0.1:0", "--echo", "--baud", "1200"});
  const TStream client = TStream::Tcp(ListeningPort(sim));
  const std::string request = WithLrc(":010300000002");
  const std::string answer = WithLrc(":01030400000000");
  const auto sent = TClock::now();
  client.Send(request);
  const std::size_t total = request.size() + answer.size();
  std::string received = client.ReadBytes(request.size());
  const auto echoed = TClock::now();
  if (received.size() < total) received += client.ReadBytes(total - received.size());
  EXPECT_EQ(received, request + answer);
  // Lower bounds only: a loaded machine can make either later, never sooner.
  EXPECT_GE(echoed - sent, static_cast<int64_t>(request.size()) * kCharacter);
  EXPECT_GE(TClock::now() - sent, static_cast<int64_t>(total) * kCharacter);
}

TEST(DevSimProcessTest, PseudoTerminalServesASerialPortAndGoesAwayOnSigterm) {
  const TTempDirectory directory("devsimtest");
  const std::string path = directory.Path() + "/link.tty";
  TDevSimProcess sim({"--pty", path, "--set", "holding:0=0xBEEF"});
  const std::string line = sim.FirstLine();
  EXPECT_EQ(line.rfind("pty " + path + " -> /dev/pts/", 0), 0u) << line;
  // The driver closes and reopens its port; devsim serves each opening.
  for (int opening = 0; opening < 2; ++opening) {
    const TStream port = TStream::SerialPort(path);
    std::string data;
    EXPECT_EQ(ReadHolding(port, 1, 0, 1, &data), kReplyAccepted);
    EXPECT_EQ(Hex(data), "BEEF");
  }
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 0);
  struct stat status {};
  EXPECT_NE(lstat(path.c_str(), &status), 0) << "the link outlived devsim";
}

TEST(DevSimProcessTest, RefusesBadOptionsAndForeignFiles) {
  const TTempDirectory directory("devsimtest");
  const std::string file = directory.Path() + "/plain.txt";
  close(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  const struct {
    std::vector<std::string> Arguments;
    int Status;
  } cases[] = {
      {{"--unit", "1"}, 2},
      {{"--tcp", "127.0.0.1:0", "--unit", "256"}, 2},
      {{"--tcp", "127.0.0.1:0", "--set", "holding:65536=1"}, 2},
      {{"--tcp", "127.0.0.1:0", "--set", "coil:1=2"}, 2},
      {{"--tcp", "127.0.0.1:0", "--set", "register:1=2"}, 2},
      {{"--tcp", "127.0.0.1:0", "--ramp", "coil:1=1"}, 2},
      {{"--tcp", "127.0.0.1:0", "--ramp", "holding:1=70000"}, 2},
      {{"--tcp", "127.0.0.1:0", "--ramp", "holding:1=+1"}, 2},
      {{"--tcp", "127.0.0.1:0", "--exception", "0"}, 2},
      {{"--tcp", "127.0.0.1:0", "--wrong-function", "0x100"}, 2},
      {{"--tcp", "127.0.0.1:0", "--data-bytes", "-1"}, 2},
      {{"--tcp", "127.0.0.1:0", "--byte-count"}, 2},
      {{"--tcp", "127.0.0.1:0", "--delay"}, 2},
      {{"--tcp", "127.0.0.1:0", "--frobnicate"}, 2},
      {{"--tcp", "127.0.0.1"}, 1},
      {{"--pty", file}, 1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Arguments.back());
    TDevSimProcess sim(test.Arguments);
    EXPECT_EQ(sim.Wait(), test.Status);
    EXPECT_EQ(sim.FirstLine(), "");
    EXPECT_EQ(sim.NextLine(100ms), "");
  }
  struct stat status {};
  EXPECT_EQ(lstat(file.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode)) << "devsim replaced a regular file";
}

// --- finding the programs, as a person runs a test program by hand ----------------------

// From a folder of its own, and with the harness's ORLIMBEX_BIN put back afterwards.
class HelperProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.Path().empty());
    if (const char* bin = std::getenv("ORLIMBEX_BIN")) harnessBin_ = bin;
    std::filesystem::current_path(folder_.Path());
  }
  void TearDown() override {
    std::filesystem::current_path(startFolder_);
    if (harnessBin_)
      setenv("ORLIMBEX_BIN", harnessBin_->c_str(), 1);
    else
      unsetenv("ORLIMBEX_BIN");
  }

  TTempDirectory folder_{"devsim-test"};
  const std::filesystem::path startFolder_ = std::filesystem::current_path();
  std::optional<std::string> harnessBin_;
};

TEST_F(HelperProgramTest, ItsOwnBuildsProgramsStartFromAnyFolderWithoutTheHarness) {
  unsetenv("ORLIMBEX_BIN");
  for (const char* name : {"devsim", "kernelsim", "orlimbex-tool"}) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW(test::Program(name));
  }
  TDevSimProcess sim({"--tcp", "127.0.0.1:0"});
  EXPECT_NE(sim.Port(), 0) << "devsim said '" << sim.FirstLine() << "'";
}

TEST_F(HelperProgramTest, AMissingProgramEndsTheTestNamingIt) {
  setenv("ORLIMBEX_BIN", folder_.Path().c_str(), 1);
  const std::string expected =
      "devsim not found: " + folder_.Path() + "/devsim (folder from ORLIMBEX_BIN)";
  const auto startDevSim = [] { TDevSimProcess sim({"--tcp", "127.0.0.1:0"}); };
  EXPECT_THAT(startDevSim, ::testing::ThrowsMessage<std::runtime_error>(expected));
}

// Skipped only where pymodbus was never installed; one that cannot import the client fails.
TEST(DevSimProcessTest, StandardModbusMasterReadsAndWrites) {
  const test::TPymodbusPython pymodbus =
      test::FindPymodbus({"pymodbus.client", "pymodbus.framer.ascii_framer"});
  if (!pymodbus.Installed) GTEST_SKIP() << pymodbus.Problem;
  ASSERT_FALSE(pymodbus.Python.empty()) << pymodbus.Problem;
  TDevSimProcess sim({"--tcp", "127.0.0.1:0", "--dump", "--unit", "17", "--set", "holding:0=0x1234",
                      "--set", "holding:1=42", "--set", "input:5=777"});
  const uint16_t port = ListeningPort(sim);
  TChildProcess peer({pymodbus.Python,
                      std::string(ORLIMBEX_SOURCE_DIR) + "/tests/tools/pymodbus_peer.py",
                      "127.0.0.1", std::to_string(port), "17"});
  EXPECT_EQ(peer.Wait(60s), 0);
  EXPECT_EQ(sim.NextLine(), "write unit 17 function 6 address 7 values 4321");
  EXPECT_EQ(sim.NextLine(), "write unit 17 function 15 address 3 values 1 0 1");
}

}  // namespace
}  // namespace orlimbex
