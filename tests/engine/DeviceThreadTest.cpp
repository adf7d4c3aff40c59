// One polling thread driven turn by turn, its devices talking over a scripted line: what a turn
// polls, what it tells the window, and how it survives a fault inside an exchange.
#include "engine/DeviceThread.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "base/Cp1251.h"
#include "engine/EngineState.h"
#include "platform/Clock.h"
#include "tests/support/ScriptedDevice.h"

namespace orlimbex {
namespace {

using test::Line;
using test::RecordingReporter;
using test::ScriptedDevice;
using test::ScriptedFactory;

constexpr double kHourInDays = 1.0 / 24;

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
  ScriptedFactory factory;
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

}  // namespace
}  // namespace orlimbex
