// One polling thread driven turn by turn, its devices talking over a scripted line: what a turn
// polls, what it tells the window, how it survives a fault inside an exchange, and how its
// commands end when the driver stops.
#include "engine/DeviceThread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/Cp1251.h"
#include "engine/EngineState.h"
#include "kernel/IntercomInterface.h"
#include "kernel/SharedLayout.h"
#include "platform/Clock.h"
#include "platform/SharedMemory.h"
#include "tests/support/ScriptedDevice.h"
#include "tools/kernelside/KernelSegment.h"

namespace orlimbex {
namespace {

using test::Line;
using test::RecordingReporter;
using test::ScriptedConnection;
using test::ScriptedDevice;
using test::ScriptedFactory;

constexpr double kHourInDays = 1.0 / 24;

// A thread's own list as the driver makes it, asking the kernel (when there is one) for pending
// commands, but talking over the scripted line.
class KernelLinkedList : public TDeviceList {
 public:
  KernelLinkedList(TDeviceFactory& factory, TIntercomInterface* intercom, Line& line)
      : TDeviceList(factory, intercom), line_(line) {}
  std::unique_ptr<TQuorvantisConnection> CreateConnection(
      const TDevicePropertyList& properties) override {
    return std::make_unique<ScriptedConnection>(properties, line_);
  }

 private:
  Line& line_;
};

class KernelLinkedFactory : public ScriptedFactory {
 public:
  std::unique_ptr<TDeviceList> CreateDeviceList(TIntercomInterface* intercom) override {
    return std::make_unique<KernelLinkedList>(*this, intercom, *line);
  }
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class DeviceThreadTest : public ::testing::Test {
 protected:
  DeviceThreadTest() {
    factory.line = &line;
    context.Engine = &engine;
    context.DriverErrors = &reporter;
  }

  // A device of prefix P and address = its number + 1, polled on every pass.
  void AddDevice(const std::string& name, int32_t interval = 0) {
    master.AddNewDevice();
    TDevice& device = *master.Device(master.GetCount() - 1);
    device.DeviceNumber = master.GetCount() - 1;
    device.Properties->SetValue("DeviceName", name, kPropertyKindText);
    device.Properties->SetValue("RoutingPrefix", "P", kPropertyKindText);
    device.Properties->SetValue("DeviceAddress", std::to_string(master.GetCount()),
                                kPropertyKindInteger);
    device.Properties->SetValue("ReqwestInterval", std::to_string(interval), kPropertyKindInteger);
    device.Properties->SetValue("Enabled", "TRUE", kPropertyKindBoolean);
    device.ApplyProperties();
  }

  // The thread takes its copies of the master's devices; it is driven by Turn, never started.
  TDeviceThread& Build() {
    thread = std::make_unique<TDeviceThread>(&master, false, factory, context);
    return *thread;
  }

  ScriptedDevice& Device(int32_t index) const {
    return static_cast<ScriptedDevice&>(*thread->Devices->Device(index));
  }
  std::string RequestLog(int32_t index) const {
    return Utf8FromCp1251(Device(index).RequestTerminal->GetText());
  }

  // The engine's own reports; the hand-over's complaints about a missing kernel are left out.
  std::vector<std::string> EngineReports() const {
    std::vector<std::string> reports;
    for (const std::string& report : reporter.reports)
      if (report.rfind("-1 ", 0) == 0) reports.push_back(report);
    return reports;
  }

  Line line;
  KernelLinkedFactory factory;
  TEngineState engine;
  RecordingReporter reporter;
  TDriverContext context;
  TDeviceList master{factory, nullptr};
  std::unique_ptr<TDeviceThread> thread;
};

TEST_F(DeviceThreadTest, AFaultInsideAnExchangeIsReportedAndTheOtherDevicesGoOn) {
  AddDevice("Boiler");
  AddDevice("Pump");
  TDeviceThread& t = Build();
  Device(0).duringExchange = [] { throw std::runtime_error("decoder broke"); };
  line.closeAfterCycle = false;  // a port left open in whatever state the fault left it

  line.replies = {"OK0", "OK0", "OK1"};
  t.Turn();
  EXPECT_EQ(EngineReports(),
            (std::vector<std::string>{"-1 Boiler: Сбой драйвера при опросе устройства: "
                                      "decoder broke"}));
  EXPECT_TRUE(Contains(RequestLog(0), "ERROR: exchange: decoder broke")) << RequestLog(0);
  EXPECT_EQ(Device(0).FailCount, 1);  // the cut cycle counts as a failed one
  // The pump after it was polled in the same pass, on a fresh connection: the boiler's was
  // closed and dropped (a cycle makes two objects: the first, never open, is replaced).
  EXPECT_EQ(line.writes, (std::vector<std::string>{"R0", "R0", "R1"}));
  EXPECT_TRUE(Contains(RequestLog(1), "Запрос обработан.")) << RequestLog(1);
  EXPECT_EQ(line.closes, 1);
  EXPECT_EQ(line.objects, 4);

  // A command whose exchange fails the same way ends as one that found no device to answer.
  reporter.reports.clear();
  auto* command = new TCommandRecord{};
  command->SetDomain("P");
  command->SetDevice(1);
  t.Commands.Insert(command);
  t.Turn();
  EXPECT_EQ(t.CommandState, command_state::kFailed);
  EXPECT_EQ(EngineReports(),
            (std::vector<std::string>{"-1 Boiler: Сбой драйвера при выполнении команды: "
                                      "decoder broke"}));
  const std::string commandLog = Utf8FromCp1251(Device(0).CommandTerminal->GetText());
  EXPECT_TRUE(Contains(commandLog, "No connection to device.")) << commandLog;
  EXPECT_TRUE(t.Commands.Done);
}

// The settings file's reply end reaches every connection the thread's devices open.
TEST_F(DeviceThreadTest, ConnectionsEndRepliesAsTheDriverIsSetUp) {
  line.closeAfterCycle = false;  // so that the connection is still there to look at
  for (const TReplyEnd mode : {TReplyEnd::Frame, TReplyEnd::Silence}) {
    context.ReplyEnd = mode;
    AddDevice("Boiler");
    TDeviceThread& t = Build();
    line.replies = {"OK0"};
    t.Turn();
    ASSERT_NE(t.Devices->Connection, nullptr);
    EXPECT_EQ(t.Devices->Connection->ReplyEnd(), mode);
  }
}

TEST_F(DeviceThreadTest, TheWindowShowsOnlyTheDeviceSelectedWhenThePollEnds) {
  AddDevice("Boiler");
  AddDevice("Pump", 60000);  // not due in this turn
  TDeviceThread& t = Build();
  engine.SelectedDeviceIndex = 0;
  // The operator picks the pump while the boiler is being polled.
  Device(0).duringExchange = [&] { engine.SelectedDeviceIndex = 1; };
  line.replies = {"OK0", "OK1"};
  t.Turn();
  ASSERT_TRUE(Contains(RequestLog(0), "Запрос обработан.")) << RequestLog(0);
  EXPECT_EQ(engine.Texts().RequestsTerminalText, "");
  EXPECT_EQ(engine.Texts().CycleTimeText, "----");

  // Still selected at the end of its poll, the boiler fills the window.
  Device(0).duringExchange = nullptr;
  engine.SelectedDeviceIndex = 0;
  line.replies = {"OK0", "OK1"};
  t.Turn();
  EXPECT_TRUE(Contains(Utf8FromCp1251(engine.Texts().RequestsTerminalText),
                       "Опрашивается устройство: Boiler"));
  EXPECT_EQ(engine.Texts().LinkStateText, "True");
}

TEST_F(DeviceThreadTest, ADeviceIsPolledOnceItsIntervalHasPassedOrTheClockWentBack) {
  struct Case {
    const char* what;
    double lastPollFromNow;  // days
    bool polled;
  } cases[] = {
      {"interval passed", -kHourInDays, true},
      {"interval not passed", 0, false},
      // Set back an hour: waiting for the old time to come round would stall it for that hour.
      {"last poll in the future", kHourInDays, true},
  };
  AddDevice("Boiler", 60000);
  TDeviceThread& t = Build();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    line.writes.clear();
    line.replies = {"OK0", "OK1"};
    t.Devices->Item(0)->LastPollTime = NowAsDays() + c.lastPollFromNow;
    t.Turn();
    EXPECT_EQ(!line.writes.empty(), c.polled);
  }
}

// A thread linked to a kernel segment of the test's own, which the kernel side posts into.
class DeviceThreadKernelTest : public DeviceThreadTest {
 protected:
  void SetUp() override {
    segment_ = TKernelSegment::Create(name_, {}, "", 0);
    ASSERT_NE(segment_, nullptr);
    memory_ = TSharedMemory::OpenExisting(name_);
    ASSERT_NE(memory_, nullptr);
    intercom_ = std::make_unique<TIntercomInterface>(name_, 0);
    ASSERT_TRUE(intercom_->Connected());
    context.Intercom = intercom_.get();
  }
  void TearDown() override {
    thread.reset();
    intercom_.reset();
    memory_.reset();
    segment_.reset();
    TKernelSegment::Remove(name_);
  }

  TSharedBlock CommandBlock() const {
    return TSharedBlock(memory_->Data(), memory_->Size())
        .Sub(layout::VariablesEnd(0) + layout::commands::kOffsetAfterVariables,
             layout::commands::kSize);
  }
  // Posts a batch for the device P/1 as the kernel does: the records, then state 1. Each
  // command is the tag's new value and its old one.
  void PostBatch(const std::vector<std::pair<float, float>>& commands) const {
    namespace c = layout::commands;
    const TSharedBlock block = CommandBlock();
    block.WriteShortText(c::kDomain, "P");
    block.WriteInt32(c::kDevice, 1);
    block.WriteInt32(c::kRecordCount, static_cast<int32_t>(commands.size()));
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const TSharedBlock record = block.Sub(c::kRecordsStart + c::kRecordSize * i, c::kRecordSize);
      record.WriteShortText(c::kRecordDomain, "P");
      record.WriteInt32(c::kRecordDevice, 1);
      record.WriteFloat(c::kValue, commands[i].first);
      record.WriteFloat(c::kSecondValue, commands[i].second);
    }
    block.StoreByte(c::kState, c::kPosted);
  }
  uint8_t BatchState() const { return CommandBlock().LoadByte(layout::commands::kState); }
  // The command-state tag the kernel sees; 0 while it was never written.
  int32_t CommandTag() const {
    for (const TKernelDynamicVariable& variable : segment_->DynamicVariables())
      if (variable.Name == kCommandTagName) return variable.Value;
    return 0;
  }
  float LastValueQueued() const {
    const int32_t count = thread->ReceiveVariables.GetCount();
    return count > 0 ? thread->ReceiveVariables.Item(count - 1)->Value : -1.0f;
  }

  static constexpr char kCommandTagName[] = "BOILER.COMMAND";
  std::string name_ = "/orlimbex-thread-test-" + std::to_string(getpid());
  std::unique_ptr<TKernelSegment> segment_;
  std::unique_ptr<TSharedMemory> memory_;
  std::unique_ptr<TIntercomInterface> intercom_;
};

// The driver may begin to stop between taking a batch and carrying out its commands. A command
// it did not carry out must not look done: the kernel gets the tag's old value back, the
// command-state tag says failed and the failure is reported, as for a device that does not
// answer. A batch posted once the stop has begun stays posted for the next driver.
TEST_F(DeviceThreadKernelTest, CommandsNotCarriedOutForAStopEndFailedOrStayPosted) {
  constexpr int32_t kTagDone = 1;
  constexpr int32_t kTagFailed = 2;
  AddDevice("Boiler");
  master.Device(0)->Properties->SetValue("CommandStateName", kCommandTagName, kPropertyKindTag);
  master.Device(0)->ApplyProperties();
  TDeviceThread& t = Build();
  PostBatch({{10.0f, 1.0f}, {20.0f, 2.0f}});

  line.replies = {"ACK", "ACK"};
  t.Turn();  // takes the batch and carries out its first command
  ASSERT_EQ(t.CommandState, command_state::kDone);
  ASSERT_EQ(t.Commands.GetCount(), 1);
  EXPECT_EQ(CommandTag(), kTagDone);
  EXPECT_EQ(LastValueQueued(), 10.0f);

  engine.ServerStopping.Raise();
  line.writes.clear();
  t.Turn();
  EXPECT_TRUE(line.writes.empty());
  EXPECT_EQ(t.CommandState, command_state::kFailed);
  EXPECT_EQ(CommandTag(), kTagFailed);
  EXPECT_EQ(LastValueQueued(), 2.0f);
  EXPECT_TRUE(Contains(reporter.Terminal.GetText(), "-8: ")) << reporter.Terminal.GetText();
  const std::string commandLog = Utf8FromCp1251(Device(0).CommandTerminal->GetText());
  EXPECT_TRUE(Contains(commandLog, "No connection to device.")) << commandLog;
  EXPECT_EQ(BatchState(), layout::commands::kDone);  // the batch taken is answered

  PostBatch({{30.0f, 3.0f}});
  t.Turn();
  EXPECT_EQ(BatchState(), layout::commands::kPosted);
  EXPECT_EQ(t.Commands.GetCount(), 0);
  EXPECT_TRUE(line.writes.empty());
}

}  // namespace
}  // namespace orlimbex
