/*
 * Exercises the thread list that groups copies of a master device list into worker threads, starts
 * and stops their loops, and answers remote requests. A fixture puts a plain device factory with
 * remote access, an engine state and an error sink into a driver context. Tests fill a master list
 * with devices and build threads from it, or append empty threads by hand. Replies go to a
 * recording client whose Send can succeed, fail or throw, and the reply header is read back at
 * fixed byte offsets. A blocking report sink holds a worker until the test thread serves it, which
 * lets freeing be checked while a thread waits in a report.
 */
#include "engine/ThreadsList.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/Cp1251.h"
#include "engine/DeviceFactory.h"
#include "engine/DeviceList.h"
#include "engine/EngineState.h"
#include "kernel/DriverErrorClass.h"
#include "transport/RS232Connection.h"

#include "tests/support/PlainDeviceFactory.h"

namespace orlimbex {
namespace {

using Clock = std::chrono::steady_clock;

const char kDescription[] = "Driver Modicon Modbus-ASCII. Version 1.0";
const char kNameLine[] =
    "<GET_SERVICE_NAME name=\"Driver Modicon Modbus-ASCII. Version 1.0\"/>\r\n";
// The whole reply body when the header or the root element is rejected; the tests pair it with
// result code -1 and subcode -3.
const char kHeaderErrorBody[] = "<TQL Message=\"Invalid TQL header!\"/></TQL>";
// Answer left for a kind-1 request whose length field or message size does not match its body.
const char kDataError[] = "   DEVICE::Request data error!";
// Answer when no enabled device matches the prefix and address. It is written in UTF-8 because
// Route converts the CP1251 answer before comparing.
const char kNotFound[] = "THREADS_LIST::Устройство не найдено или недоступно.";

// Header offsets as a client lays them out.
constexpr std::size_t kHeaderSize = 311;
// The byte at this offset holds the routing prefix length, and the prefix characters follow it.
// The ten bytes before it only carry markers.
constexpr std::size_t kSegmentName = 10;
constexpr std::size_t kDeviceAddress = 266;
constexpr std::size_t kRequestKind = 270;
constexpr std::size_t kResultCode = 274;
constexpr std::size_t kResultSubCode = 278;
// A single byte, set to 1 in every reply the tests receive.
constexpr std::size_t kReplyFlag = 286;
// A double, which is positive in a sent reply.
constexpr std::size_t kReplyTime = 295;
// A uint32 that must equal the body's size exactly, or the request is rejected with kDataError.
constexpr std::size_t kBodyLength = 303;

// Remote access on: the thread list's requests come from remote clients.
class PlainDeviceFactory : public test::TPlainDeviceFactory {
 public:
  PlainDeviceFactory() { remoteAccess = true; }
};

// Test double for the remote client. throwOnSend is checked before failSend, so it wins when both
// are set. A failed or throwing Send leaves sent unchanged, so an empty sent means nothing went
// out.
class RecordingClient : public TRemoteClient {
 public:
  bool Connected() const override { return connected; }
  bool Send(std::string_view bytes) override {
    if (throwOnSend) throw std::runtime_error("socket closed");
    if (failSend) return false;
    sent += bytes;
    return true;
  }

  bool connected = true;
  bool failSend = false;
  bool throwOnSend = false;
  std::string sent;
};

// memcpy reads fields at unaligned offsets such as 295 without aliasing trouble. The caller must
// make sure bytes holds offset + sizeof(T) bytes, which is why tests check the reply size first.
template <typename T>
T ReadField(std::string_view bytes, std::size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// Writes in host byte order, the same order ReadField uses.
template <typename T>
void WriteField(TExternalRequestHeader& header, std::size_t offset, T value) {
  std::memcpy(header.Bytes.data() + offset, &value, sizeof(T));
}

// The header passed on its own and the full message, which is the header bytes followed by the
// body.
struct Request {
  TExternalRequestHeader header;
  std::string message;
};

// A request with marker bytes in the fields this driver does not interpret, so that a reply
// can be checked for carrying them back.
Request MakeRequest(const std::string& body, int32_t kind = 1, const std::string& prefix = "",
                    int32_t address = 0) {
  Request r;
  // Bytes 0..9 get 0xA0..0xA9, so the echo check at offsets 0 and 9 can tell a copied marker from
  // a zero.
  for (std::size_t i = 0; i < kSegmentName; ++i)
    r.header.Bytes[i] = static_cast<uint8_t>(0xA0 + i);
  r.header.Bytes[kSegmentName] = static_cast<uint8_t>(prefix.size());
  std::memcpy(r.header.Bytes.data() + kSegmentName + 1, prefix.data(), prefix.size());
  WriteField<int32_t>(r.header, kDeviceAddress, address);
  WriteField<int32_t>(r.header, kRequestKind, kind);
  // Marker in a field the driver does not fill; the reply must carry it back unchanged.
  r.header.Bytes[282] = 0x5C;
  WriteField<uint32_t>(r.header, kBodyLength, static_cast<uint32_t>(body.size()));
  // The message copies the header as it is now. A later WriteField on r.header changes only the
  // header argument, not these bytes. The message's length is kHeaderSize + body.size().
  r.message.assign(reinterpret_cast<const char*>(r.header.Bytes.data()), kHeaderSize);
  r.message += body;
  return r;
}

// Splits on CRLF and converts each piece from CP1251 to UTF-8. Empty text gives no lines. Text
// ending in CRLF gives a final empty element: for "a\r\n" the result is {"a", ""}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n", from);
    // When end is npos, end - from is huge, so substr takes the rest of the text.
    lines.push_back(Utf8FromCp1251(text.substr(from, end - from)));
    if (end == std::string::npos) break;
    from = end + 2;
  }
  return lines;
}

// Reports that wait until the test's own thread serves them, as a report waits for the window's
// thread to log it. Unserved, a report gives up after a generous bound, so that a wait which
// never serves it fails the test instead of hanging it.
class TWindowBoundReports : public TDriverErrorClass {
 public:
  // Long enough never to fire in a passing test, short enough to turn a missed Serve into a
  // failure.
  static constexpr std::chrono::seconds kGiveUp{10};

  // Both overrides drop their arguments and only block.
  void Report(int32_t, int32_t, const std::exception*) override { Wait(); }
  void ReportText(int32_t, const std::string&) override { Wait(); }

  // On the test's thread: serves the report in hand, if there is one.
  void Serve() {
    std::lock_guard<std::mutex> guard(mutex_);
    // Does nothing when no report is pending, so a pump that calls this repeatedly counts only
    // real reports.
    if (!pending_) return;
    pending_ = false;
    ++served_;
    changed_.notify_all();
  }
  // Returns false if no report becomes pending within kGiveUp. It tells the test thread that a
  // worker is now blocked in a report.
  bool WaitForAReport() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kGiveUp, [this] { return pending_; });
  }
  int Served() {
    std::lock_guard<std::mutex> guard(mutex_);
    return served_;
  }
  // Counts reports that timed out unserved; zero means every report was served.
  int GivenUp() {
    std::lock_guard<std::mutex> guard(mutex_);
    return givenUp_;
  }

 private:
  // Marks a report pending, wakes WaitForAReport, then blocks until Serve clears the flag. On
  // timeout it clears the flag itself and counts a give-up, so the reporting thread resumes either
  // way.
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    pending_ = true;
    changed_.notify_all();
    // The predicate form guards against spurious wakeups.
    if (!changed_.wait_for(lock, kGiveUp, [this] { return !pending_; })) {
      pending_ = false;
      ++givenUp_;
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool pending_ = false;
  int served_ = 0;
  int givenUp_ = 0;
};

class ThreadsListTest : public ::testing::Test {
 protected:
  // Tests may point DriverErrors elsewhere before building threads.
  ThreadsListTest() {
    context.Engine = &engine;
    context.DriverErrors = &errors;
  }

  // Appends a device to the master list and sets its properties by name, then applies them to the
  // device's fields. Fields such as DeviceName, which the tests read, come from this step.
  void AddDevice(const std::string& name, const std::string& port, const std::string& prefix = "P",
                 int32_t address = 1, bool enabled = true, const std::string& blockTag = "") {
    master.AddNewDevice();
    TDevice& device = *master.Device(master.GetCount() - 1);
    device.Properties->SetValue("DeviceName", name, kPropertyKindText);
    device.Properties->SetValue("RS232Port", port, kPropertyKindList);
    device.Properties->SetValue("RoutingPrefix", prefix, kPropertyKindText);
    device.Properties->SetValue("DeviceAddress", std::to_string(address), kPropertyKindInteger);
    device.Properties->SetValue("Enabled", enabled ? "TRUE" : "FALSE", kPropertyKindBoolean);
    device.Properties->SetValue("VarBlockCommand", blockTag, kPropertyKindTag);
    device.ApplyProperties();
  }

  // A thread that owns no device, appended by hand: thread building never makes one.
  TDeviceThread& AddEmptyThread() {
    // Has no device list and is never started here. Tests use it for loops with nothing to poll,
    // or for a Running flag raised by hand.
    auto* record = new TThreadRecord;
    record->Thread = std::make_unique<TDeviceThread>(nullptr, false, factory, context);
    threads.Insert(record);
    return *record->Thread;
  }

  // Idles the thread the way an outside user would, without running it.
  void Idle(int32_t index) {
    threads.Thread(index)->Paused = true;
    threads.Thread(index)->PausedAck = true;
  }

  // Sends a service-name TQL body under the given prefix and address and returns the answer in
  // UTF-8. An empty answer means a reply went to the client instead.
  std::string Route(const std::string& prefix, int32_t address) {
    const Request r = MakeRequest("<TQL><GET_SERVICE_NAME/></TQL>", 1, prefix, address);
    std::string answer;
    threads.DoExternalRequest(&client, r.header, r.message, &log, answer);
    return Utf8FromCp1251(answer);
  }

  PlainDeviceFactory factory;
  TEngineState engine;
  TDriverErrorClass errors;
  TWindowBoundReports windowBoundReports;  // outlives the threads that report to it
  TDriverContext context;
  // Devices are built here and copied into threads; building never changes this list's count.
  TDeviceList master{factory, nullptr};
  // The description given here is the name returned in the service-name reply.
  TThreadsList threads{factory, context, kDescription};
  RecordingClient client;
  TTerminalDataClass log;
};

TEST_F(ThreadsListTest, BuildThreadsGroupsCopiesBySerialLine) {
  struct Case {
    const char* label;
    std::vector<std::string> ports;
    bool threadOnPort;
    std::vector<std::vector<std::string>> groups;  // device names per thread
  };
  // Ports differing only in case or in the device-namespace prefix count as one line. On
  // non-Windows builds the expected grouping puts /dev/ttyS1 with COM2.
  const std::vector<Case> cases = {
      {"per port, in order of first use", {"COM1", "COM2", "COM1"}, true, {{"D0", "D2"}, {"D1"}}},
      // Two threads on one line would purge each other's replies.
      {"spellings of one line",
       {"COM1", "com2", "com1", "\\\\.\\COM1"},
       true,
       {{"D0", "D2", "D3"}, {"D1"}}},
#ifndef _WIN32
      {"a COM port and its Linux device",
       {"/dev/ttyS1", "COM1", "COM2"},
       true,
       {{"D0", "D2"}, {"D1"}}},
#endif
      {"one thread without ThreadOnPort", {"COM1", "COM2", "COM1"}, false, {{"D0", "D1", "D2"}}},
      {"no devices, per port", {}, true, {}},
      {"no devices", {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both lists are emptied for each case, so devices and threads do not pile up across cases.
    master.FreeAll();
    threads.FreeAll();
    for (std::size_t i = 0; i < c.ports.size(); ++i)
      AddDevice("D" + std::to_string(i), c.ports[i]);

    // With threadOnPort there is one thread per distinct line, in order of first use; without it
    // all devices go into one thread. No devices means no threads either way.
    threads.BuildThreads(&master, c.threadOnPort);

    std::vector<std::vector<std::string>> groups;
    for (int32_t t = 0; t < threads.GetCount(); ++t) {
      const TDeviceList& devices = *threads.Thread(t)->Devices;
      groups.emplace_back();
      for (int32_t d = 0; d < devices.GetCount(); ++d)
        groups.back().push_back(devices.Device(d)->DeviceName);
      // Building threads never starts them.
      EXPECT_FALSE(threads.Thread(t)->Started());
    }
    EXPECT_EQ(groups, c.groups);
    // Threads hold copies of the devices, so the master list keeps its count.
    EXPECT_EQ(master.GetCount(), static_cast<int32_t>(c.ports.size())) << "master list touched";
  }
  EXPECT_FALSE(threads.Started);
}

// Devices of one line in one thread share its connection: a cycle for another spelling of the
// line must not reopen the port.
TEST_F(ThreadsListTest, SpellingsOfOneLineShareTheOpenConnection) {
  const std::vector<std::string> line = {"COM3", "com3", "\\\\.\\com3"};
  for (std::size_t i = 0; i < line.size(); ++i)
    AddDevice("D" + std::to_string(i), line[i]);
  AddDevice("Other", "COM4");
  threads.BuildThreads(&master, true);
  ASSERT_EQ(threads.GetCount(), 2);

  const TDeviceList& devices = *threads.Thread(0)->Devices;
  ASSERT_EQ(devices.GetCount(), static_cast<int32_t>(line.size()));
  // The serial connection the driver's list makes for the thread's first device.
  TRS232_Connection connection(*devices.Device(0)->Properties);
  for (int32_t d = 0; d < devices.GetCount(); ++d) {
    EXPECT_FALSE(connection.SettingsChanged(*devices.Device(d)->Properties)) << line[d];
  }
  EXPECT_TRUE(connection.SettingsChanged(*threads.Thread(1)->Devices->Device(0)->Properties));
}

TEST_F(ThreadsListTest, StopAllOnThreadsNeverStartedReturnsAtOnce) {
  AddDevice("A", "COM1");
  threads.BuildThreads(&master, false);
  ASSERT_EQ(threads.GetCount(), 1);

  // A thread that never started has no loop to wait for, so the stop must be well under a second
  // and still mark it terminated.
  const auto start = Clock::now();
  threads.StopAll();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_FALSE(threads.Started);
  EXPECT_TRUE(threads.Thread(0)->Terminated());
}

TEST_F(ThreadsListTest, StartAllAndStopAllRunAndEndTheLoops) {
  AddEmptyThread();
  AddEmptyThread();

  threads.StartAll();
  EXPECT_TRUE(threads.Started);
  // One shared deadline for all threads: the loops together get at most five seconds to come up.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  for (int32_t i = 0; i < threads.GetCount(); ++i) {
    while (!threads.Thread(i)->Running && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(threads.Thread(i)->Running) << i;
  }

  const auto start = Clock::now();
  threads.StopAll();
  // Loops with nothing to poll must notice the stop well within two seconds.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_FALSE(threads.Started);
  for (int32_t i = 0; i < threads.GetCount(); ++i)
    EXPECT_FALSE(threads.Thread(i)->Running) << i;
}

TEST_F(ThreadsListTest, StopAllServesThePumpWhileAThreadRunsAndGivesUpAfterItsLimit) {
  // Running is raised by hand on threads that never start: a loop stuck in a call.
  TDeviceThread& released = AddEmptyThread();
  released.Running = true;
  int pumped = 0;
  auto start = Clock::now();
  // The pump runs repeatedly while a thread's Running is true. The fifth call clears it, so
  // StopAll returns soon after: at least five calls, well under its limit.
  threads.StopAll([&] {
    if (++pumped == 5) released.Running = false;
  });
  EXPECT_GE(pumped, 5);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));

  threads.FreeAll();
  TDeviceThread& stuck = AddEmptyThread();
  stuck.Running = true;
  start = Clock::now();
  threads.StopAll();
  const auto waited = Clock::now() - start;
  // With no pump and a flag that never drops, StopAll gives up after about three seconds. It still
  // clears Started.
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_FALSE(threads.Started);
  // Cleared by hand so the thread no longer looks busy when the fixture frees the list.
  stuck.Running = false;
}

// Freeing comes after the stop's own waits have given up: a thread still in a report to the
// window must have it served, or it never ends and freeing never returns.
TEST_F(ThreadsListTest, FreeingServesTheReportAThreadWaitsInAndWaitsForItsLoopToEnd) {
  // Set before the threads are built and started, so the worker's reports go to the blocking sink.
  context.DriverErrors = &windowBoundReports;
  // The block tag cannot be looked up without a tag library: the first pass reports it.
  AddDevice("Pump", "COM1", "PLANT", 1, true, "pump.block");
  threads.BuildThreads(&master, false);
  threads.StartAll();
  // Returns once the worker is blocked in its report for the unknown block tag.
  ASSERT_TRUE(windowBoundReports.WaitForAReport());

  // FreeAll runs this callback while it waits for the worker. It serves the one report, and the
  // worker can then end its loop.
  threads.ServeWhileWaiting([this] { windowBoundReports.Serve(); });
  threads.FreeAll();
  EXPECT_EQ(windowBoundReports.Served(), 1);
  EXPECT_EQ(windowBoundReports.GivenUp(), 0);
}

TEST_F(ThreadsListTest, ServiceNameRequestIsAnsweredWithTheReplyHeaderAndThreeLines) {
  const std::string body = "  <TQL>\r\n  <GET_SERVICE_NAME/>\r\n</TQL>  ";
  const Request r = MakeRequest(body);
  // Starts non-empty so the test can see that a sent reply clears the answer.
  std::string answer = "x";
  threads.ProcessTQLRequest(&client, r.header, r.message, &log, answer);

  EXPECT_EQ(answer, "");
  const std::string expected = std::string("<TQL>\r\n") + kNameLine + "</TQL>\r\n";
  // The body's surrounding blanks and line breaks are dropped. The reply is the full header plus
  // exactly the three-line body.
  ASSERT_EQ(client.sent.size(), kHeaderSize + expected.size());
  const std::string_view reply(client.sent);
  EXPECT_EQ(reply.substr(kHeaderSize), expected);
  EXPECT_EQ(ReadField<uint8_t>(reply, kReplyFlag), 1);
  EXPECT_EQ(ReadField<int32_t>(reply, kResultCode), 0);
  EXPECT_EQ(ReadField<int32_t>(reply, kResultSubCode), 0);
  EXPECT_EQ(ReadField<uint32_t>(reply, kBodyLength), expected.size());
  EXPECT_GT(ReadField<double>(reply, kReplyTime), 0.0);
  // Everything this driver does not fill travels back as it came.
  for (std::size_t i : {std::size_t{0}, std::size_t{9}, std::size_t{270}, std::size_t{282}})
    EXPECT_EQ(static_cast<uint8_t>(reply[i]), r.header.Bytes[i]) << i;

  EXPECT_EQ(Lines(log.GetText()),
            (std::vector<std::string>{"   DEVICE::Обработка запроса к устройству...",
                                      "TQL Request:", "<TQL>", "  <GET_SERVICE_NAME/>", "</TQL>",
                                      "   DEVICE::Окончание обработки запроса к устройству."}));
}

TEST_F(ThreadsListTest, TQLBodiesGetTheirReplyLines) {
  struct Case {
    const char* label;
    std::string body;
    std::string replyBody;
    int32_t code;
    int32_t subCode;
  };
  const std::string name = kNameLine;
  // Errors inside a valid root keep code 0 and add an ERROR line each. A root that is not exactly
  // one upper-case TQL element, with nothing after it, yields the header error with code -1 and
  // subcode -3.
  const std::vector<Case> cases = {
      {"two names", "<TQL><GET_SERVICE_NAME/><GET_SERVICE_NAME></GET_SERVICE_NAME></TQL>",
       "<TQL>\r\n" + name + name + "</TQL>\r\n", 0, 0},
      {"command name in lower case", "<TQL><get_service_name/></TQL>",
       "<TQL>\r\n" + name + "</TQL>\r\n", 0, 0},
      {"unknown command, the rest still answered", "<TQL><FOO a=\"1\"/><GET_SERVICE_NAME/></TQL>",
       "<TQL>\r\n<ERROR Message=\"Unknoun command!\"/>\r\n" + name + "</TQL>\r\n", 0, 0},
      {"empty root", "<TQL></TQL>", "<TQL>\r\n</TQL>\r\n", 0, 0},
      {"command that does not parse", "<TQL><A x=1/><GET_SERVICE_NAME/></TQL>",
       "<TQL>\r\n<ERROR Message=\"Invalid expression\"/>\r\n"
       "<ERROR Message=\"Invalid expression!\"/>\r\n</TQL>\r\n",
       0, 0},
      {"text after the commands", "<TQL><GET_SERVICE_NAME/> junk</TQL>",
       "<TQL>\r\n" + name + "<ERROR Message=\"Invalid expression!\"/>\r\n</TQL>\r\n", 0, 0},
      {"root in lower case", "<tql><GET_SERVICE_NAME/></tql>", kHeaderErrorBody, -1, -3},
      {"text after the root", "<TQL><GET_SERVICE_NAME/></TQL><TQL/>", kHeaderErrorBody, -1, -3},
      {"no element", "GET_SERVICE_NAME", kHeaderErrorBody, -1, -3},
      {"blank body", "   ", kHeaderErrorBody, -1, -3},
      {"root without end tag", "<TQL><GET_SERVICE_NAME/>", kHeaderErrorBody, -1, -3},
      {"binary bytes", std::string("\0<\xFF>\x01</", 6), kHeaderErrorBody, -1, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    client.sent.clear();
    log.Clear();
    const Request r = MakeRequest(c.body);
    std::string answer = "x";
    threads.ProcessTQLRequest(&client, r.header, r.message, &log, answer);

    EXPECT_EQ(answer, "");
    ASSERT_GE(client.sent.size(), kHeaderSize);
    const std::string_view reply(client.sent);
    EXPECT_EQ(reply.substr(kHeaderSize), c.replyBody);
    EXPECT_EQ(ReadField<uint8_t>(reply, kReplyFlag), 1);
    EXPECT_EQ(ReadField<int32_t>(reply, kResultCode), c.code);
    EXPECT_EQ(ReadField<int32_t>(reply, kResultSubCode), c.subCode);
    EXPECT_EQ(ReadField<uint32_t>(reply, kBodyLength), c.replyBody.size());
    const bool headerError = c.code != 0;
    // "Invalid TQL Request." is logged only for header errors, never for command-level ones.
    EXPECT_EQ(log.GetText().find("Invalid TQL Request.") != std::string::npos, headerError);
  }
}

TEST_F(ThreadsListTest, RequestsOfOtherKindsOrWrongLengthGetNoReply) {
  const std::string body = "<TQL><GET_SERVICE_NAME/></TQL>";
  struct Case {
    const char* label;
    int32_t kind;
    int64_t lengthField;  // -1: the body's size
    int64_t messageSize;  // -1: header and body
    std::string answer;
  };
  // Kinds other than 1 leave the answer empty and send nothing. A length field or message size
  // that disagrees with the body gives kDataError, also without sending.
  const std::vector<Case> cases = {
      {"kind 2", 2, -1, -1, ""},
      {"kind 0", 0, -1, -1, ""},
      {"length 0", 1, 0, -1, kDataError},
      {"length one too large", 1, static_cast<int64_t>(body.size()) + 1, -1, kDataError},
      {"length one too small", 1, static_cast<int64_t>(body.size()) - 1, -1, kDataError},
      {"length at its maximum", 1, 0xFFFFFFFF, -1, kDataError},
      {"message shorter than the header", 1, -1, 100, kDataError},
      {"empty message", 1, -1, 0, kDataError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Request r = MakeRequest(body, c.kind);
    // Only the header argument gets the new length; the message keeps the bytes MakeRequest
    // copied.
    if (c.lengthField >= 0)
      WriteField<uint32_t>(r.header, kBodyLength, static_cast<uint32_t>(c.lengthField));
    if (c.messageSize >= 0) r.message.resize(static_cast<std::size_t>(c.messageSize));
    log.Clear();
    std::string answer = "x";
    threads.ProcessTQLRequest(&client, r.header, r.message, &log, answer);

    EXPECT_EQ(answer, c.answer);
    EXPECT_TRUE(client.sent.empty());
    // The end-of-processing line closes the log even for requests that are rejected.
    EXPECT_EQ(Lines(log.GetText()).back(), "   DEVICE::Окончание обработки запроса к устройству.");
  }
}

TEST_F(ThreadsListTest, AReplyThatCannotBeSentLeavesTheReasonInTheAnswer) {
  struct Case {
    const char* label;
    bool connected;
    bool failSend;
    bool throwOnSend;
    const char* answer;
  };
  // Disconnection and send failure each leave their own text in the answer, and nothing reaches
  // sent.
  const std::vector<Case> cases = {
      {"disconnected", false, false, false, "Соединение с удаленным клиентом разорвано."},
      {"send fails", true, true, false, "Ошибка записи в TCP/IP сокет."},
      {"send throws", true, false, true, "Ошибка записи в TCP/IP сокет."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    client.connected = c.connected;
    client.failSend = c.failSend;
    client.throwOnSend = c.throwOnSend;
    // A valid body and a rejected root fail the same way once the client cannot take the reply.
    for (const char* body : {"<TQL><GET_SERVICE_NAME/></TQL>", "<tql/>"}) {
      const Request r = MakeRequest(body);
      std::string answer;
      // A null log is accepted.
      threads.ProcessTQLRequest(&client, r.header, r.message, nullptr, answer);
      EXPECT_EQ(Utf8FromCp1251(answer), c.answer) << body;
    }
    EXPECT_TRUE(client.sent.empty());
  }
  std::string answer;
  const Request r = MakeRequest("<TQL/>");
  // A null client is answered like a disconnected one.
  threads.ProcessTQLRequest(nullptr, r.header, r.message, nullptr, answer);
  EXPECT_EQ(Utf8FromCp1251(answer), "Соединение с удаленным клиентом разорвано.");
}

TEST_F(ThreadsListTest, ExternalRequestWithoutADeviceNameIsTQL) {
  AddDevice("Pump", "COM1", "PLANT", 1);
  threads.BuildThreads(&master, false);
  Idle(0);
  // An empty prefix, or an address of zero or below, bypasses device lookup: the request is
  // answered as TQL, with an empty answer and the name line sent.
  for (const auto& [prefix, address] :
       std::vector<std::pair<std::string, int32_t>>{{"", 1}, {"PLANT", 0}, {"PLANT", -5}}) {
    SCOPED_TRACE(prefix + "/" + std::to_string(address));
    client.sent.clear();
    EXPECT_EQ(Route(prefix, address), "");
    EXPECT_NE(client.sent.find(kNameLine), std::string::npos);
  }
}

TEST_F(ThreadsListTest, ExternalRequestReachesTheDeviceOnlyWhileItsThreadIdles) {
  AddDevice("Pump", "COM1", "PLANT", 1);
  AddDevice("Valve", "COM2", "PLANT", 2);
  AddDevice("Off", "COM2", "PLANT", 3, false);
  threads.BuildThreads(&master, true);
  ASSERT_EQ(threads.GetCount(), 2);
  const std::string notFoundLog = "THREADS_LIST:: Device not found or locked.";

  // Unknown prefix or address.
  for (const auto& [prefix, address] :
       std::vector<std::pair<std::string, int32_t>>{{"OTHER", 1}, {"PLANT", 9}}) {
    log.Clear();
    EXPECT_EQ(Route(prefix, address), kNotFound);
    // An unmatched prefix or address leaves exactly one log line.
    EXPECT_EQ(Lines(log.GetText()), std::vector<std::string>{notFoundLog});
  }

  // The second thread runs (is not idle).
  EXPECT_EQ(Route("PLANT", 2), "THREADS_LIST::Ошибка блокировки потока запрашиваемого устройства.");

  Idle(1);
  log.Clear();
  // Prefix matching ignores case. The device is found once its thread idles, and the answer is the
  // device's own reply to an external request.
  EXPECT_EQ(Route("plant", 2), "Внешний запрос не поддерживается драйвером.");
  EXPECT_EQ(Lines(log.GetText()),
            (std::vector<std::string>{"THREADS_LIST:: Device found: Valve",
                                      "THREADS_LIST:: DoExternalRequest finished."}));

  log.Clear();
  // A disabled device gets the same not-found answer, but unlike an unknown prefix it logs
  // nothing.
  EXPECT_EQ(Route("PLANT", 3), kNotFound) << "disabled device";
  EXPECT_TRUE(log.GetText().empty());
  // Requests routed to a device send no TQL reply to the client.
  EXPECT_TRUE(client.sent.empty());
}

TEST_F(ThreadsListTest, AnUnknownBlockTagIsReportedOnceAndLeavesTheDeviceEnabled) {
  AddDevice("Pump", "COM1", "PLANT", 1, true, "pump.block");
  threads.BuildThreads(&master, false);
  Idle(0);
  // A second request still reaches the device, so the failed lookup does not disable it.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(Route("PLANT", 1), "Внешний запрос не поддерживается драйвером.");
  EXPECT_EQ(threads.Thread(0)->Devices->Device(0)->BlockTagIndex, -100);
  // The lookup failure is reported only once across both requests.
  EXPECT_EQ(Lines(errors.Terminal.GetText()),
            std::vector<std::string>{"-32: Ошибка в имени тега блокировки доступа к устройству."});
}

}  // namespace
}  // namespace orlimbex
