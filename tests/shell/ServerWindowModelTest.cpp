// The window's behaviour without any toolkit: a recording view stands in for the Qt and the
// Windows windows, and a kernel segment of the test's own plays the kernel.
#include "shell/ServerWindowModel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/Cp1251.h"
#include "generated/Version.h"
#include "platform/WindowHandle.h"
#include "shell/ModbusDriver.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WaitFor.h"
#include "tools/kernelside/KernelSegment.h"

namespace orlimbex {
namespace {

// Records what the model asks of it; answers as the test sets it.
class TRecordingView : public TServerWindowView {
 public:
  // Visible and TerminalsLocked return what the test last set; ShowWindow sets visible, so a show
  // by the model is seen by the next Visible.
  bool Visible() const override { return visible; }
  bool TerminalsLocked() const override { return locked; }
  void ShowWindow() override { visible = true; }
  void RefreshStatus() override { ++statusRefreshes; }
  void ShowLogoText(const std::string& utf8) override { logoTexts.push_back(utf8); }
  void Pump() override {}
  // Each tip is kept; the return, set through trayWorks, tells the model whether the tray took the
  // icon.
  bool CreateStatusIcon(const std::string& tipUtf8) override {
    tips.push_back(tipUtf8);
    return trayWorks;
  }
  // Adds up the dropped counts the model passes with each appended line.
  void LogAppended(std::size_t dropped, const std::string& line) override {
    droppedLines += dropped;
    logLines.push_back(line);
  }
  void ThreadsStopped() override { threadsStopped = true; }
  // One entry per close request: "queued" for a close after the current tick, "now" for an
  // immediate one.
  void Close(bool queued) override { closes.push_back(queued ? "queued" : "now"); }
  void StopTimer() override { timerStopped = true; }

  bool visible = false;
  bool locked = false;
  bool trayWorks = true;
  int statusRefreshes = 0;
  std::vector<std::string> logoTexts;
  std::vector<std::string> tips;
  std::vector<std::string> logLines;
  std::size_t droppedLines = 0;
  bool threadsStopped = false;
  std::vector<std::string> closes;
  bool timerStopped = false;
};

TEST(WindowLogTest, KeepsTheNewest501LinesAndSaysHowManyWent) {
  TWindowLog log;
  std::size_t dropped = 0;
  for (int i = 0; i < 600; ++i)
    dropped += log.Append("line " + std::to_string(i));
  EXPECT_EQ(log.Lines().size(), 501u);
  EXPECT_EQ(dropped, 99u);
  EXPECT_EQ(log.Lines().front(), "line 99");
  EXPECT_EQ(log.Lines().back(), "line 599");
  // ReportLine puts the code in parentheses and a space before the text, converted from code page
  // 1251 to UTF-8; a null text gives the prefix alone.
  EXPECT_EQ(TWindowLog::ReportLine(-16, Cp1251FromUtf8("Обрыв связи").c_str()),
            "(-16) Обрыв связи");
  EXPECT_EQ(TWindowLog::ReportLine(7, nullptr), "(7) ");
}

TEST(WindowTextTest, StateCodesFieldsAndTrayEvents) {
  // StateText returns null for codes it has no text for; the loop shows null as "<unchanged>" to
  // compare.
  const std::vector<std::pair<uint8_t, const char*>> states = {
      {0, "Неизвестно"},
      {2, "В работе"},
      {11, "8: Завершение потока."},
      {0x80 | 3, "Остановлен"},  // only the low seven bits count
      {12, nullptr},
      {0x7F, nullptr},
  };
  for (const auto& [code, text] : states) {
    const char* shown = StateText(code);
    EXPECT_EQ(shown ? std::string(shown) : "<unchanged>", text ? text : "<unchanged>") << int(code);
  }

  // Each status and statistic field needs an ObjectName found once only across both tables; any
  // repeat leaves the set smaller.
  std::set<std::string> names;
  for (std::size_t i = 0; i < kStatusFieldCount; ++i)
    names.insert(StatusFieldText(static_cast<TStatusField>(i)).ObjectName);
  for (std::size_t i = 0; i < kStatisticFieldCount; ++i)
    names.insert(StatisticFieldText(static_cast<TStatisticField>(i)).ObjectName);
  EXPECT_EQ(names.size(), kStatusFieldCount + kStatisticFieldCount) << "object names repeat";
  EXPECT_STREQ(StatusFieldText(TStatusField::DmlTransactionId).Label, "ID транзакции:");
  EXPECT_STREQ(StatusFieldText(TStatusField::ConfigFileName).Label, "Файл конфигурации:");

  // Only icon 1 with event 515 brings up the window.
  EXPECT_TRUE(TServerWindowModel::ShowsWindow(1, 515));
  EXPECT_FALSE(TServerWindowModel::ShowsWindow(1, 517));  // right button
  EXPECT_FALSE(TServerWindowModel::ShowsWindow(2, 515));  // another icon
}

class ServerWindowModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.Path().empty());
    // The default .ini for each test; a test can overwrite it before BringUp.
    temp_.Write("Orlimbex.ini", "[server]\r\ndelay_on_start=0\r\n");
    // The endpoint plays the kernel's window: its handle goes into the segment, and Tick checks
    // that the window still exists.
    ASSERT_TRUE(kernelWindow_->Bound());
    std::vector<TTagDefinition> tags(1);
    // One tag, so the status later shows a tag count of "1".
    tags[0] = {"Tag0", "PLANT:DEVICE=1;ADDRESS=0", 0, 100, 0, 0, 0, 1};
    // Creates the shared segment under name_, with the plant name in code page 1251 that BringUp
    // shows as logo text.
    segment_ = TKernelSegment::Create(name_, tags, Cp1251FromUtf8("Котельная №1"),
                                      kernelWindow_->Handle());
    ASSERT_NE(segment_, nullptr);
    process_.Driver = &driver_;
    process_.ConfigFileName = temp_.Path() + "/Orlimbex.cfg";
    // Built on the same name_ as the segment; every step after this needs it connected.
    process_.Intercom = std::make_unique<TIntercomInterface>(name_, 0);
    ASSERT_TRUE(process_.Intercom->Connected());
    // Points at a file that the temporary folder does not hold.
    process_.TagLibrary = std::make_unique<TTagApiLibrary>(temp_.Path() + "/missing.so");
  }

  void TearDown() override {
    // BringDown runs while the segment still exists, since it writes the run flag in the server
    // entry.
    model_.BringDown();
    segment_.reset();
    TKernelSegment::Remove(name_);
  }

  std::vector<int32_t> ReportedCodes() const {
    std::vector<int32_t> codes;
    for (const TKernelError& error : segment_->Errors())
      codes.push_back(error.Code);
    return codes;
  }

  test::TTempDirectory temp_{"orlimbex-window-model"};
  // The process id gives parallel runs separate segments.
  const std::string name_ = "orlimbex-window-model-" + std::to_string(getpid()) + ".dat";
  // Held by pointer so that a test can destroy it and make the kernel's window vanish.
  std::unique_ptr<TWindowEndpoint> kernelWindow_ = std::make_unique<TWindowEndpoint>();
  TWindowEndpoint window_;
  std::unique_ptr<TKernelSegment> segment_;
  TModbus_Driver driver_;
  TServerProcess process_;
  TRecordingView view_;
  // Declared last, so it is built after and destroyed before the process_ and view_ it refers to.
  TServerWindowModel model_{process_, view_};
};

TEST_F(ServerWindowModelTest, BringUpRegistersAndAHiddenWindowStillTellsOfTheFrameEnd) {
  temp_.Write("Orlimbex.ini", "[server]\r\ndelay_on_start=0\r\nreply_end=frame\r\n");
  model_.BringUp(window_.Handle());
  // BringUp registers this process and the given window handle in server entry 0.
  EXPECT_EQ(segment_->ServerEntry(0).ProcessId, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(segment_->ServerEntry(0).WindowHandle, window_.Handle());
  EXPECT_EQ(view_.logoTexts, (std::vector<std::string>{"Котельная №1"}));
  ASSERT_EQ(view_.logLines.size(), 1u);
  // The frame-end notice is logged although the window is hidden; rfind from 0 tests the line's
  // start.
  EXPECT_EQ(view_.logLines[0].rfind("Ответы устройств завершаются по концу кадра", 0), 0u);
  EXPECT_EQ(model_.Log().Lines().size(), 1u);
  // The tray took the icon: the window stays hidden and nothing is reported about it.
  EXPECT_EQ(view_.tips, (std::vector<std::string>{"Драйвер Modicon MODBUS-ASCII"}));
  EXPECT_FALSE(view_.visible);

  model_.BringDown();
  EXPECT_TRUE(view_.threadsStopped);
  // BringDown clears the run flag in the entry.
  EXPECT_EQ(segment_->ServerEntry(0).RunFlag, 0);
  EXPECT_EQ(view_.logoTexts.back(), "Server stopped.");
}

TEST_F(ServerWindowModelTest, ATrayThatRefusesIsReportedAndTheWindowShows) {
  // With the icon refused the model shows the window and sends code -16 to the kernel's error
  // list.
  view_.trayWorks = false;
  // "True" switches the reporter on (the device list's own, settled reading).
  temp_.Write("Orlimbex.cfg",
              "<Varnuxel ThreadOnPort=\"False\" ErrorMngrDisabled=\"True\" >\r\n</Varnuxel>\r\n");
  model_.BringUp(window_.Handle());
  EXPECT_TRUE(view_.visible);
  const std::vector<int32_t> codes = ReportedCodes();
  EXPECT_NE(std::find(codes.begin(), codes.end(), -16), codes.end());
}

TEST_F(ServerWindowModelTest, TerminalsRefreshOnlyWhenVisibleUnlockedAndRunning) {
  model_.BringUp(window_.Handle());
  struct TCase {
    const char* what;
    bool visible;
    bool locked;
    bool stopping;
    bool shown;
  };
  // Each case sets visibility, the lock and the stop event afresh; only the first one gets
  // terminals.
  for (const TCase& c : {TCase{"visible, unlocked", true, false, false, true},
                         TCase{"hidden", false, false, false, false},
                         TCase{"locked (as at start)", true, true, false, false},
                         TCase{"stopping", true, false, true, false}}) {
    SCOPED_TRACE(c.what);
    view_.visible = c.visible;
    view_.locked = c.locked;
    c.stopping ? process_.Engine.ServerStopping.Raise() : process_.Engine.ServerStopping.Clear();
    EXPECT_EQ(model_.RequestTerminal().has_value(), c.shown);
    EXPECT_EQ(model_.CommandTerminal().has_value(), c.shown);
  }
  // Leaves the stop event cleared for the BringDown in TearDown.
  process_.Engine.ServerStopping.Clear();
}

TEST_F(ServerWindowModelTest, ReportsReachTheLogOnlyWhileVisible) {
  // A report made while hidden is dropped, not held back: only the visible one reaches the log.
  model_.AddReport(-8, Cp1251FromUtf8("скрыто").c_str());
  view_.visible = true;
  model_.AddReport(-8, Cp1251FromUtf8("видно").c_str());
  EXPECT_EQ(view_.logLines, (std::vector<std::string>{"(-8) видно"}));
  // ClearLog also empties the model's own log.
  model_.ClearLog();
  EXPECT_TRUE(model_.Log().Lines().empty());
}

// Any program can announce reports (message 1246): the window takes only what the reporter
// queued, and nothing once the stop has begun, since the window is then going away.
TEST_F(ServerWindowModelTest, ReportsReachTheWindowThroughTheReportersQueueUntilTheStop) {
  model_.BringUp(window_.Handle());
  model_.ServeReports();  // what came up with the driver, taken while the window was hidden
  EXPECT_TRUE(view_.logLines.empty());
  view_.visible = true;
  // With the reporter enabled, ReportText queues reports for the window and sends them to the
  // kernel.
  process_.DriverErrors->Enabled = true;
  process_.DriverErrors->ReportText(-16, Cp1251FromUtf8("Обрыв связи"));
  process_.DriverErrors->ReportText(5, "second");
  model_.ServeReports();
  // The second serve finds the queue empty, so each report shows once only.
  model_.ServeReports();
  EXPECT_EQ(view_.logLines, (std::vector<std::string>{"(-16) Обрыв связи", "(5) second"}));

  // CloseQuery begins the stop and allows the close.
  EXPECT_TRUE(model_.CloseQuery());
  process_.DriverErrors->ReportText(6, "while stopping");
  model_.ServeReports();
  EXPECT_EQ(view_.logLines.size(), 2u);
  EXPECT_EQ(ReportedCodes().back(), 6);  // the kernel still gets it
}

// Atomic because the test polls it while the watchdog sets it; -1 until RecordEnd is called.
std::atomic<int> endedWith{-1};
void RecordEnd(int exitCode) {
  endedWith = exitCode;
}

TEST_F(ServerWindowModelTest, AStopThatOutlastsItsBoundClearsTheRegistrationAndEndsTheProcess) {
  model_.BringUp(window_.Handle());
  ASSERT_EQ(segment_->ServerEntry(0).ProcessId, static_cast<uint32_t>(getpid()));
  {
    // Given 50 ms, the watchdog sees the stop begun by CloseQuery outlast it, clears the
    // registration and calls RecordEnd with kExitStopOverran in place of ending the process.
    TStopWatchdog watchdog(
        &RecordEnd, [this] { ClearRegistration(process_); }, std::chrono::milliseconds(50));
    process_.StopWatchdog = &watchdog;
    EXPECT_TRUE(model_.CloseQuery());
    EXPECT_TRUE(test::WaitFor([] { return endedWith == TStopWatchdog::kExitStopOverran; }));
    // Unhooked before the watchdog goes out of scope, so the process keeps no pointer to it.
    process_.StopWatchdog = nullptr;
  }
  const TServerEntry entry = segment_->ServerEntry(0);
  EXPECT_EQ(entry.ProcessId, 0u);
  EXPECT_EQ(entry.WindowHandle, 0u);
  EXPECT_EQ(entry.RunFlag, 0);

  // Cleared once only: by now the entry may name the driver's next instance.
  segment_->SetRunFlag(0, 1);
  ClearRegistration(process_);
  EXPECT_EQ(segment_->ServerEntry(0).RunFlag, 1);
}

TEST_F(ServerWindowModelTest, TickBeatsStartsTheThreadsAndEndsWhenTheKernelAsksOrGoes) {
  model_.BringUp(window_.Handle());
  const int32_t counter = segment_->ServerEntry(0).Counter;
  model_.Tick();
  EXPECT_EQ(view_.statusRefreshes, 1);
  // Each tick refreshes the status once and adds one to the entry's counter.
  EXPECT_EQ(segment_->ServerEntry(0).Counter, counter + 1);
  // The first tick starts the driver's threads.
  EXPECT_TRUE(process_.ThreadsList->Started);
  EXPECT_TRUE(view_.closes.empty());

  // Run flag 0: the threads stop and the window closes once the tick is done.
  segment_->SetRunFlag(0, 0);
  model_.Tick();
  EXPECT_FALSE(process_.ThreadsList->Started);
  EXPECT_EQ(view_.closes, (std::vector<std::string>{"queued"}));

  // The kernel's window is gone: the timer stops and the window closes at once.
  view_.closes.clear();
  // Destroying the endpoint removes the kernel's window that the tick checks for.
  kernelWindow_.reset();
  model_.Tick();
  EXPECT_TRUE(view_.timerStopped);
  EXPECT_EQ(view_.closes, (std::vector<std::string>{"now"}));
}

TEST_F(ServerWindowModelTest, StatusValuesAndTheDeviceSelector) {
  model_.BringUp(window_.Handle());
  const auto values = model_.StatusValues();
  // Status values are indexed by the field's number.
  auto value = [&](TStatusField field) { return values[static_cast<std::size_t>(field)]; };
  EXPECT_EQ(value(TStatusField::DmlName), "Котельная №1");
  EXPECT_EQ(value(TStatusField::DmlTagCounter), "1");
  EXPECT_EQ(value(TStatusField::PID), std::to_string(getpid()));
  EXPECT_EQ(value(TStatusField::WindowHandle), std::to_string(window_.Handle()));
  EXPECT_EQ(value(TStatusField::ConfigFileName), process_.ConfigFileName);
  EXPECT_EQ(value(TStatusField::DriverVersion), kVersionText);
  EXPECT_TRUE(model_.DeviceNames().empty());  // no device list file in this folder
  // With no devices listed, -1 still reaches the engine unchanged.
  model_.SelectDevice(-1);
  EXPECT_EQ(process_.Engine.SelectedDeviceIndex, -1);
}

}  // namespace
}  // namespace orlimbex
