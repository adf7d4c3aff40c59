/*
 * Drives the server window on an offscreen Qt platform. Each test gets its own kernel segment and
 * kernel window endpoint, and the tests check the status page, heartbeat, log, terminal panes,
 * message handling and shutdown. The fixture builds a three-tag segment and wires the process
 * record to a Modbus driver and an intercom link on that segment. It then constructs the window
 * without creating it, so each test calls Create() first unless it checks that creation fails.
 * Calls that reach the window as messages from another thread go through SendFromThread, which
 * serves the event loop until they return.
 */
#include "shell/ServerWindow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Cp1251.h"
#include "kernel/SharedLayout.h"
#include "platform/SharedMemory.h"
#include "platform/WindowDispatcher.h"
#include "platform/WindowHandle.h"
#include "shell/ModbusDriver.h"
#include "tests/support/TempDirectory.h"
#include "tools/kernelside/KernelSegment.h"

namespace orlimbex {
namespace {

// One application object for the whole run, on a platform that needs no display.
class QtEnvironment : public ::testing::Environment {
 public:
  // The platform is read when QApplication is constructed, so the variable must be set before
  // make_unique runs.
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    application_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { application_.reset(); }

 private:
  // QApplication keeps referring to argc and argv, so they live as members beside it. name_ is
  // declared before argv_ because argv_ is initialised from it; 13 bytes holds the 12 letters plus
  // the terminating NUL.
  char name_[13] = "window_tests";
  char* argv_[2] = {name_, nullptr};
  int argc_ = 1;
  std::unique_ptr<QApplication> application_;
};

// Registration runs during static initialisation, so the environment is in place before any test
// starts; GoogleTest owns the object from then on.
[[maybe_unused]] ::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Serves queued events in slices of up to 10 ms, with a 1 ms sleep, until `done` answers true. It
// returns false once more than `timeoutMs` has passed, so a condition that never comes fails the
// expectation rather than hanging the test.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs `send` on a thread of its own, as a polling thread would, while this thread serves the
// window's events.
void SendFromThread(std::function<void()> send) {
  // The flag is shared because a detached sender may still set it after this function has
  // returned.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread sender([send = std::move(send), done] {
    send();
    *done = true;
  });
  // The sender blocks until the window's thread handles its call, so this thread must keep pumping
  // events or both would wait forever.
  const bool served = PumpUntil([&] { return done->load(); });
  // An unserved call cannot be interrupted; window destruction serves it later.
  served ? sender.join() : sender.detach();
  ASSERT_TRUE(served);
}

class ServerWindowTest : public ::testing::Test {
 protected:
  // The ini disables the start delay, and the config path is set but the file is not written, so
  // the window starts with no devices unless a test writes one.
  void SetUp() override {
    ASSERT_FALSE(temp_.Path().empty());
    temp_.Write("Orlimbex.ini", "[server]\r\ndelay_on_start=0\r\n");
    configFile_ = temp_.Path() + "/Orlimbex.cfg";
    // The kernel window must exist before its handle is stored in the segment, which the window
    // checks on each tick.
    ASSERT_TRUE(kernelWindow_->Bound());

    std::vector<TTagDefinition> tags(3);
    for (int i = 0; i < 3; ++i)
      tags[i] = {"Tag" + std::to_string(i),
                 "PLANT:DEVICE=1;ADDRESS=" + std::to_string(i),
                 0,
                 100,
                 0,
                 0,
                 0,
                 i + 1};
    // Three tags, so the status page later shows a tag count of 3.
    segment_ = TKernelSegment::Create(name_, tags, infoText_, kernelWindow_->Handle());
    ASSERT_NE(segment_, nullptr);

    process_.Driver = &driver_;
    process_.ConfigFileName = configFile_;
    // The intercom opens the segment by name, so it has to come after TKernelSegment::Create.
    process_.Intercom = std::make_unique<TIntercomInterface>(name_, 0);
    ASSERT_TRUE(process_.Intercom->Connected());
    // Both paths point at files that do not exist; the two failures they cause are the reports
    // DevicesFillTheSelectorAndFailuresReachTheKernel expects at the kernel.
    process_.TagLibrary = std::make_unique<TTagApiLibrary>(temp_.Path() + "/missing.so");
    process_.IconFileName = temp_.Path() + "/missing.ico";
    window_ = std::make_unique<TServerWindow>(process_);
    // closed_ counts each Closed emission, so tests can tell a single close from none or from
    // repeats.
    QObject::connect(window_.get(), &TServerWindow::Closed, [this] { ++closed_; });
  }

  // The window goes first: its destruction clears its registration in a segment that must still be
  // mapped, and only then is the segment released and its name removed.
  void TearDown() override {
    window_.reset();
    segment_.reset();
    TKernelSegment::Remove(name_);
  }

  void Create() { ASSERT_TRUE(window_->OnCreateWindow()); }

  // A missing widget records a failure naming it and yields nullptr.
  template <typename Widget = QLineEdit>
  Widget* Find(const char* name) const {
    auto* widget = window_->findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QString Text(const char* edit) const { return Find(edit)->text(); }
  QString Memo(const char* memo) const { return Find<QPlainTextEdit>(memo)->toPlainText(); }

  // Writes the kernel's state byte straight into the shared memory, bypassing the segment object,
  // as the kernel itself would.
  void SetKernelState(uint8_t code) {
    auto memory = TSharedMemory::OpenExisting(name_);
    ASSERT_NE(memory, nullptr);
    memory->Data()[layout::info::kOffset + layout::info::kState] = code;
  }

  test::TTempDirectory temp_{"orlimbex-window"};
  // The process id keeps the segment name apart from that of any other test run on the same
  // machine.
  const std::string name_ = "orlimbex-window-test-" + std::to_string(getpid()) + ".dat";
  // Stored in CP1251, the way the kernel keeps its info text; the window must decode it to show
  // the UTF-8 form.
  const std::string infoText_ = Cp1251FromUtf8("Котельная №1");
  std::string configFile_;
  // Held by pointer so a test can reset it to make the kernel window vanish.
  std::unique_ptr<TWindowEndpoint> kernelWindow_ = std::make_unique<TWindowEndpoint>();
  std::unique_ptr<TKernelSegment> segment_;
  TModbus_Driver driver_;
  TServerProcess process_;
  std::unique_ptr<TServerWindow> window_;
  int closed_ = 0;
};

TEST_F(ServerWindowTest, StatusPageShowsTheKernelAndTheRegistration) {
  Create();
  EXPECT_EQ(window_->windowTitle(), QString::fromUtf8("Драйвер Modicon MODBUS-ASCII"));
  EXPECT_EQ(Find<QLabel>("LogoLabel")->text(), QString::fromUtf8("Котельная №1"));
  EXPECT_EQ(Text("DmlNameEdit"), QString::fromUtf8("Котельная №1"));
  EXPECT_EQ(Text("DmlStateEdit"), QString::fromUtf8("В работе"));
  EXPECT_EQ(Text("DmlTagCounterEdit"), "3");
  EXPECT_EQ(Text("ConfigFileNameEdit"), QString::fromStdString(configFile_));
  EXPECT_EQ(Text("DeviceCountEdit"), "0");
  EXPECT_EQ(Text("ThreadCountEdit"), "0");
  EXPECT_EQ(Text("PIDEdit"), QString::number(getpid()));
  ASSERT_NE(window_->Handle(), 0u);
  EXPECT_EQ(Text("WindowHandleEdit"), QString::number(window_->Handle()));
  EXPECT_EQ(process_.Engine.MainWindowHandle, window_->Handle());

  // Slot 0 is the window's own registration: its pid, its handle, and a run flag of 1.
  const TServerEntry entry = segment_->ServerEntry(0);
  EXPECT_EQ(entry.ProcessId, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(entry.WindowHandle, window_->Handle());
  EXPECT_EQ(entry.RunFlag, 1);

  // Only the low 7 bits name a state; codes past the table leave the field alone.
  SetKernelState(0x80 | 3);
  window_->OnGeneralTimer();
  EXPECT_EQ(Text("DmlStateEdit"), QString::fromUtf8("Остановлен"));
  SetKernelState(12);
  window_->OnGeneralTimer();
  EXPECT_EQ(Text("DmlStateEdit"), QString::fromUtf8("Остановлен"));
  SetKernelState(11);
  window_->OnGeneralTimer();
  EXPECT_EQ(Text("DmlStateEdit"), QString::fromUtf8("8: Завершение потока."));
}

// The shown id is read before the beat, so 65535 appears while the entry already holds 65536. The
// next two beats give 0 and then 1.
TEST_F(ServerWindowTest, HeartbeatCountsPast65535ToZero) {
  Create();
  EXPECT_TRUE(Find<QTimer>("GeneralTimer")->isActive());
  process_.Intercom->ServerData.SetCounter(65535);
  window_->OnGeneralTimer();
  EXPECT_EQ(segment_->ServerEntry(0).Counter, 65536);
  EXPECT_EQ(Text("ServerTransactionIdEdit"), "65535");  // shown before the beat
  window_->OnGeneralTimer();
  EXPECT_EQ(segment_->ServerEntry(0).Counter, 0);
  window_->OnGeneralTimer();
  EXPECT_EQ(segment_->ServerEntry(0).Counter, 1);
  EXPECT_TRUE(process_.ThreadsList->Started);  // the first tick always starts the threads
}

// The log is fed only while the window is shown; the kernel receives every report regardless.
TEST_F(ServerWindowTest, ReportsReachTheLogOnlyWhileTheWindowIsVisible) {
  Create();
  // The offscreen platform has no tray, so the window stays visible.
  EXPECT_FALSE(window_->IconShown());
  ASSERT_TRUE(window_->isVisible());
  process_.DriverErrors->Enabled = true;

  // From another thread a report reaches the window as a message, so it has to be served; its text
  // appears as "(code) message".
  SendFromThread([this] { process_.DriverErrors->ReportText(-16, Cp1251FromUtf8("Обрыв связи")); });
  EXPECT_EQ(Memo("LogMemo"), QString::fromUtf8("(-16) Обрыв связи"));

  window_->OnHideWindow();
  SendFromThread([this] { process_.DriverErrors->ReportText(5, "hidden"); });
  EXPECT_EQ(Memo("LogMemo"), QString::fromUtf8("(-16) Обрыв связи"));
  // Hidden from the window, the report still reaches the kernel.
  const std::vector<TKernelError> errors = segment_->Errors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().Code, 5);
  EXPECT_EQ(errors.back().Message, "hidden");

  window_->show();
  window_->OnClearLog();
  EXPECT_TRUE(Memo("LogMemo").isEmpty());
}

// Hidden or not, the window's log says at start that replies end at their CR LF; the default
// says nothing.
TEST_F(ServerWindowTest, TheLogStatesAFrameReplyEndAtStart) {
  // Written before Create so the setting is read at start.
  temp_.Write("Orlimbex.ini", "[server]\r\ndelay_on_start=0\r\nreply_end=frame\r\n");
  Create();
  EXPECT_EQ(Memo("LogMemo"),
            QString::fromUtf8("Ответы устройств завершаются по концу кадра (CR LF): "
                              "reply_end=frame. Если устройствам RS-485 нужна пауза перед "
                              "следующим запросом, верните reply_end=silence."));
}

// After 600 reports, 501 blocks remain; the oldest 99 are dropped, so the first line left is
// number 99. A report made on the window's own thread appears at once.
TEST_F(ServerWindowTest, LogKeepsTheNewest501Lines) {
  Create();
  ASSERT_TRUE(window_->isVisible());
  auto* log = Find<QPlainTextEdit>("LogMemo");
  process_.DriverErrors->Enabled = true;
  for (int i = 0; i < 600; ++i) {
    process_.DriverErrors->ReportText(i, "line " + std::to_string(i));
    if (i == 0) {
      EXPECT_EQ(log->toPlainText(), "(0) line 0");
    }
  }
  EXPECT_EQ(log->document()->blockCount(), 501);
  EXPECT_EQ(log->document()->firstBlock().text(), "(99) line 99");
  EXPECT_EQ(log->document()->lastBlock().text(), "(599) line 599");
}

TEST_F(ServerWindowTest, TerminalRefreshWaitsForTheLockToBeReleased) {
  Create();
  ASSERT_TRUE(window_->isVisible());
  // UpdateTexts changes only the stored texts; nothing is shown until a refresh message arrives.
  process_.Engine.UpdateTexts([](TEngineState::TWindowTexts& texts) {
    texts.RequestsTerminalText = "> :010300000001FB\r\n" + Cp1251FromUtf8("< ответ");
    texts.CommandsTerminalText = "command 1";
    texts.CycleTimeText = "1000";
    texts.RequestTimeText = "35";
    texts.LinkStateText = "OK";
  });
  const uint32_t handle = window_->Handle();
  // wParam 0 refreshes the requests pane and the cycle, time and link edits; wParam 1 refreshes
  // the commands pane.
  auto refresh = [handle](uintptr_t which) {
    SendFromThread([handle, which] {
      TWindowDispatcher::SendMessage(handle, TEngineState::kTerminalRefreshMessage, which, 0);
    });
  };

  auto* lock = Find<QCheckBox>("LockTerminalChkBox");
  // The lock starts checked, and while it is checked both refreshes leave the panes empty and the
  // cycle edit at its dashes.
  ASSERT_TRUE(lock->isChecked());
  refresh(0);
  refresh(1);
  EXPECT_TRUE(Memo("RequestsMemo").isEmpty());
  EXPECT_EQ(Text("RequestCycleEdit"), "-------");
  EXPECT_TRUE(Memo("CommandsMemo").isEmpty());

  lock->setChecked(false);
  refresh(0);
  // The CR LF of the stored text arrives in the pane as a single line break.
  EXPECT_EQ(Memo("RequestsMemo"), QString::fromUtf8("> :010300000001FB\n< ответ"));
  EXPECT_EQ(Text("RequestCycleEdit"), "1000");
  EXPECT_EQ(Text("RequestTimeOutEdit"), "35");
  EXPECT_EQ(Text("LinkStateEdit"), "OK");
  EXPECT_TRUE(Memo("CommandsMemo").isEmpty());
  refresh(1);
  EXPECT_EQ(Memo("CommandsMemo"), "command 1");

  // Once the window is hidden, a refresh leaves the shown values untouched even though the stored
  // text has changed.
  window_->OnHideWindow();
  process_.Engine.UpdateTexts([](TEngineState::TWindowTexts& texts) { texts.CycleTimeText = "2"; });
  refresh(0);
  EXPECT_EQ(Text("RequestCycleEdit"), "1000");
}

TEST_F(ServerWindowTest, PostedMessagesShowOrCloseTheWindow) {
  Create();
  window_->OnHideWindow();
  // A right-button event or another icon does nothing.
  window_->HandleMessage(TServerWindow::kTrayMessage, 1, 516);
  window_->HandleMessage(TServerWindow::kTrayMessage, 2, 515);
  EXPECT_FALSE(window_->isVisible());

  // PostMessage returns before the message is handled, so visibility is checked by pumping events.
  ASSERT_TRUE(PostMessage(window_->Handle(), TServerWindow::kTrayMessage, 1, 515));
  EXPECT_TRUE(PumpUntil([this] { return window_->isVisible(); }));
  EXPECT_EQ(closed_, 0);

  ASSERT_TRUE(PostMessage(window_->Handle(), TServerWindow::kCloseMessage, 0, 0));
  EXPECT_TRUE(PumpUntil([this] { return closed_ == 1; }));
  // Closing also raises the engine's stop signal, not just the Closed notification.
  EXPECT_TRUE(process_.Engine.ServerStopping.Raised());
}

// Whoever sends them, the window's messages act only as a close and a show: an announced report
// is taken from the reporter's queue, and no parameter is ever followed as a pointer.
TEST_F(ServerWindowTest, OddMessagesChangeNothingButCloseAndShow) {
  // The cases run in order on one window, so state carries over: the double click shows it, later
  // cases keep it visible, and close hides it. The log must stay empty throughout, since the
  // reporter's queue is empty.
  Create();
  process_.DriverErrors->Enabled = true;
  window_->OnHideWindow();
  // A small address that no parameter may be read through.
  constexpr uintptr_t kNowhere = 0x10;
  constexpr uint32_t kNotify = 78;    // WM_NOTIFY
  constexpr uint32_t kCopyData = 74;  // WM_COPYDATA
  const struct {
    const char* what;
    uint32_t message;
    uintptr_t wParam, lParam;
    bool visible;
    int closed;
  } cases[] = {
      {"tray: right button", TServerWindow::kTrayMessage, 1, 516, false, 0},
      {"tray: another icon", TServerWindow::kTrayMessage, 2, 515, false, 0},
      {"tray: every bit", TServerWindow::kTrayMessage, UINT32_MAX, UINT32_MAX, false, 0},
      {"tray: double click", TServerWindow::kTrayMessage, 1, 515, true, 0},
      {"report pointing nowhere", TServerErrorClass::kErrorLogMessage, 7, kNowhere, true, 0},
      {"refresh of no terminal", TEngineState::kTerminalRefreshMessage, 9, kNowhere, true, 0},
      {"notification pointing nowhere", kNotify, 0, kNowhere, true, 0},
      {"copied data pointing nowhere", kCopyData, 0, kNowhere, true, 0},
      {"close", TServerWindow::kCloseMessage, 0, 0, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TWindowDispatcher::SendMessage(window_->Handle(), c.message, c.wParam, c.lParam);
    EXPECT_EQ(window_->isVisible(), c.visible);
    EXPECT_EQ(closed_, c.closed);
    EXPECT_TRUE(Memo("LogMemo").isEmpty());
  }
}

// A static mapping, so no window or fixture is needed. On a tray that has double clicks, a single
// Trigger is not the double-click code; on a tray without them, Trigger maps to it so one
// activation still shows the window.
TEST(TrayEventTest, ActivationsBecomeMouseMessagesAndShowTheWindowOnEveryTray) {
  struct {
    const char* what;
    QSystemTrayIcon::ActivationReason reason;
    bool trayHasDoubleClick;
    uint32_t code;
  } cases[] = {
      {"double click", QSystemTrayIcon::DoubleClick, true, TServerWindow::kLeftDoubleClick},
      {"click where a double click follows", QSystemTrayIcon::Trigger, true, 514},
      {"activation on a tray without double clicks", QSystemTrayIcon::Trigger, false,
       TServerWindow::kLeftDoubleClick},
      {"context menu", QSystemTrayIcon::Context, false, 517},
      {"middle button", QSystemTrayIcon::MiddleClick, true, 520},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TServerWindow::TrayEventCode(c.reason, c.trayHasDoubleClick), c.code);
  }
}

TEST_F(ServerWindowTest, KernelStopRequestClosesTheWindow) {
  Create();
  // The first tick starts the threads; the kernel then clears the run flag in slot 0, and the next
  // tick stops them and closes the window.
  window_->OnGeneralTimer();
  ASSERT_TRUE(process_.ThreadsList->Started);
  ASSERT_TRUE(segment_->SetRunFlag(0, 0));
  window_->OnGeneralTimer();
  EXPECT_FALSE(process_.ThreadsList->Started);
  // The Closed signal may arrive only after events are served, so the test pumps.
  EXPECT_TRUE(PumpUntil([this] { return closed_ == 1; }));
}

TEST_F(ServerWindowTest, VanishedKernelWindowClosesTheWindow) {
  Create();
  // Resetting the endpoint makes the stored kernel handle stop naming a window; the next tick
  // closes at once and stops the general timer.
  kernelWindow_.reset();
  window_->OnGeneralTimer();
  EXPECT_EQ(closed_, 1);
  EXPECT_FALSE(Find<QTimer>("GeneralTimer")->isActive());
}

TEST_F(ServerWindowTest, DevicesFillTheSelectorAndFailuresReachTheKernel) {
  // Two devices, so the selector gets two entries and starts at index 0.
  temp_.Write("Orlimbex.cfg",
              "<Varnuxel ErrorMngrDisabled=\"True\">\r\n"
              " <DEVICE><session DeviceName=\"Boiler\"/></DEVICE>\r\n"
              " <DEVICE><session DeviceName=\"Pump\"/></DEVICE>\r\n"
              "</Varnuxel>\r\n");
  Create();
  auto* selector = Find<QComboBox>("DeviceListComboBox");
  EXPECT_TRUE(selector->isEnabled());
  ASSERT_EQ(selector->count(), 2);
  EXPECT_EQ(selector->itemText(1), "Pump");
  EXPECT_EQ(selector->currentIndex(), 0);
  EXPECT_EQ(process_.Engine.SelectedDeviceIndex, 0);
  // Choosing an entry writes its index into the engine at once.
  selector->setCurrentIndex(1);
  EXPECT_EQ(process_.Engine.SelectedDeviceIndex, 1);
  EXPECT_EQ(Text("DeviceCountEdit"), "2");
  // Two devices here run on a single polling thread.
  EXPECT_EQ(Text("ThreadCountEdit"), "1");

  // No tag library here and no tray: both reported to the kernel, neither kept in the log
  // because the window was still hidden.
  std::vector<std::pair<int32_t, std::string>> reported;
  for (const TKernelError& error : segment_->Errors())
    reported.emplace_back(error.Code, Utf8FromCp1251(error.Message));
  // The failures from the missing tag library and the missing icon are reported during Create,
  // before the window is shown, so only the kernel receives them.
  EXPECT_EQ(reported, (std::vector<std::pair<int32_t, std::string>>{
                          {0, "Ошибка инициализации API доступа к проекту."},
                          {-16, "Ошибка загрузки пиктограммы главного окна."}}));
  EXPECT_TRUE(Memo("LogMemo").isEmpty());
}

TEST_F(ServerWindowTest, WithoutDevicesTheSelectorIsDisabled) {
  Create();
  auto* selector = Find<QComboBox>("DeviceListComboBox");
  EXPECT_FALSE(selector->isEnabled());
  EXPECT_EQ(selector->count(), 0);
  // With no devices the engine's selected index is -1, not 0.
  EXPECT_EQ(process_.Engine.SelectedDeviceIndex, -1);
}

TEST_F(ServerWindowTest, DestructionReleasesTheLinkAndTheWindowAddress) {
  Create();
  const uint32_t handle = window_->Handle();
  ASSERT_TRUE(IsWindow(handle));
  // Destruction clears the run flag, releases the intercom, thread list and error reporter,
  // unhooks the driver's link, and gives up the window handle.
  window_->OnDestroyWindow();
  EXPECT_EQ(segment_->ServerEntry(0).RunFlag, 0);
  EXPECT_EQ(Find<QLabel>("LogoLabel")->text(), "Server stopped.");
  EXPECT_FALSE(process_.Intercom);
  EXPECT_FALSE(process_.ThreadsList);
  EXPECT_FALSE(process_.DriverErrors);
  EXPECT_EQ(driver_.Context.Intercom, nullptr);
  EXPECT_FALSE(IsWindow(handle));
  // A thread that reports late must not wait for a window that is gone.
  EXPECT_EQ(TWindowDispatcher::SendMessage(handle, TEngineState::kTerminalRefreshMessage, 0, 0), 0);
}

// Creation needs the intercom link and answers false without it.
TEST_F(ServerWindowTest, WithoutALinkCreationFails) {
  process_.Intercom.reset();
  EXPECT_FALSE(window_->OnCreateWindow());
}

}  // namespace
}  // namespace orlimbex
