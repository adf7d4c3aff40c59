// What the driver's window shows and does, without any toolkit: its texts, the status fields,
// the device selector, the terminal and log rules, what the timer does every second, and the
// sequences that bring the driver up and down around the window. The Qt window and the native
// Windows window are views over it: they lay out controls and forward events, nothing more.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/EngineState.h"
#include "engine/ThreadsList.h"
#include "kernel/IntercomInterface.h"
#include "kernel/ServerErrorClass.h"
#include "kernel/TagApiLibrary.h"
#include "kernel/VariableIndex.h"
#include "shell/StopWatchdog.h"
#include "transport/ReplyEnd.h"

namespace orlimbex {

class TDriver;

// The process-wide objects the window works with. The entry point supplies Driver,
// ConfigFileName and Intercom; bringing the driver up makes the rest, and bringing it down
// releases them together with Intercom. A test builds one against its own kernel segment.
struct TServerProcess {
  TDriver* Driver = nullptr;
  std::string ConfigFileName;
  std::unique_ptr<TIntercomInterface> Intercom;
  std::unique_ptr<TServerErrorClass> DriverErrors;
  std::unique_ptr<TVariableIndex> VariableIndex;
  std::unique_ptr<TThreadsList> ThreadsList;
  // Loaded when the driver comes up unless given beforehand.
  std::unique_ptr<TTagApiLibrary> TagLibrary;
  TEngineState Engine;
  // The tray icon file; empty: the executable's own path with ".ico".
  std::string IconFileName;
  // Armed when the stop begins; the entry point owns it (tests run without).
  TStopWatchdog* StopWatchdog = nullptr;
  // The watchdog may clear the registration from its own thread while the window's thread
  // releases the link: both under this lock, and the registration cleared once only, so that a
  // late clearing cannot wipe out the next instance's.
  std::mutex LinkLock;
  bool RegistrationCleared = false;
};

// What the process checks before it makes a window, for `driver`: the device list file beside
// the executable, the kernel's memory, and no other live instance registered there. Fills in
// `process`; false means the process ends without running (the driver's log says why).
bool PrepareServerProcess(TServerProcess& process, TDriver& driver);
// After the window's message loop: the kernel's entry no longer names this process. Only the
// first call clears it; any thread may make it.
void ClearRegistration(TServerProcess& process);

// The window's own texts, UTF-8 (a Windows view converts them to its code page).
namespace window_text {
inline constexpr const char* kFormCaption = "Сервер обслуживания протокола RFC1006...";
inline constexpr const char* kLogoText = "Сервер обслуживания абстрактного протокола.";
inline constexpr const char* kStatusPage = "Состояние";
inline constexpr const char* kKernelGroup = " Quorvantis ";
inline constexpr const char* kServerGroup = " Сервер связи ";
inline constexpr const char* kDevicesPage = "Устройства";
inline constexpr const char* kDeviceListLabel = "Список устройств:";
inline constexpr const char* kLockTerminals = "Блокировка терминалов ";
inline constexpr const char* kRequestsPage = "Запросы";
inline constexpr const char* kRequestsGroup = " Терминал запросов ";
inline constexpr const char* kCommandsPage = "Команды";
inline constexpr const char* kCommandsGroup = " Терминал команд  ";
inline constexpr const char* kStatisticPage = "Статистика";
inline constexpr const char* kLogPage = "Журнал";
inline constexpr const char* kLogGroup = " Жунал работы драйвера ";
inline constexpr const char* kClearLog = "Очистить";
inline constexpr const char* kHide = "Скрыть";
inline constexpr const char* kUnload = "Выгрузить";
inline constexpr const char* kSaveToFile = "Сохранить в файл...";
inline constexpr const char* kSaveDialogTitle = "Сохранить как...";
inline constexpr const char* kSaveDialogFilterName = "Текстовый файл (*.txt)";
inline constexpr const char* kSaveDialogFilterPattern = "*.txt";
inline constexpr const char* kSaveDefaultExtension = "txt";
inline constexpr const char* kNoValueYet = "-------";
inline constexpr const char* kTimerStopping = "Timer stopping";
inline constexpr const char* kDevicesStopping = "Device request stopping.";
inline constexpr const char* kServerStopped = "Server stopped.";
}  // namespace window_text

// A read-only field: the control's name and the label before it.
struct TFieldText {
  const char* ObjectName;
  const char* Label;
};

// The status page's fields in page order: the kernel group's four, then the server group's.
enum class TStatusField {
  DmlName,
  DmlState,
  DmlTagCounter,
  DmlTransactionId,
  ConfigFileName,
  DeviceCount,
  ThreadCount,
  ServerTransactionId,
  PID,
  WindowHandle,
  TerminalId,
  CommandsTerminalId,
  RemoteTerminalId,
  DriverVersion,
};
inline constexpr std::size_t kStatusFieldCount = 14;
inline constexpr std::size_t kKernelGroupFieldCount = 4;
const TFieldText& StatusFieldText(TStatusField field);

// The statistics page's fields, each "-------" until the first refresh.
enum class TStatisticField { RequestTimeOut, RequestCycle, LinkState };
inline constexpr std::size_t kStatisticFieldCount = 3;
const TFieldText& StatisticFieldText(TStatisticField field);

// The state text for the kernel's state code (its low 7 bits); null for codes the table does not
// name, which leave the field as it was.
const char* StateText(uint8_t stateCode);

// The log page's lines, UTF-8, oldest first: at most 501 after an append.
class TWindowLog {
 public:
  static constexpr std::size_t kLinesBeforeAppend = 500;

  // Drops the oldest lines down to 500, then appends; the count dropped.
  std::size_t Append(std::string line);
  void Clear() { lines_.clear(); }
  const std::deque<std::string>& Lines() const { return lines_; }

  // "(code) text", the text in code page 1251 as reports carry it.
  static std::string ReportLine(int32_t code, const char* cp1251Text);

 private:
  std::deque<std::string> lines_;
};

// What the model asks of a window. Every call comes on the window's thread.
class TServerWindowView {
 public:
  virtual ~TServerWindowView() = default;
  virtual bool Visible() const = 0;
  virtual bool TerminalsLocked() const = 0;
  virtual void ShowWindow() = 0;
  // Shows StatusValues() on the status page.
  virtual void RefreshStatus() = 0;
  // The logo label: the kernel's information text, later the stop stages.
  virtual void ShowLogoText(const std::string& utf8) = 0;
  // Serves queued calls and events while the window waits for the threads.
  virtual void Pump() = 0;
  // Adds the tray icon with this tip (already cut to the tray's length); false when it cannot.
  virtual bool CreateStatusIcon(const std::string& tipUtf8) = 0;
  // The model's log changed: `dropped` oldest lines went, then `line` was appended.
  virtual void LogAppended(std::size_t dropped, const std::string& line) = 0;
  // The threads have stopped: the window stops serving their calls.
  virtual void ThreadsStopped() = 0;
  // Asks the window to close: at once, or once the current event is done.
  virtual void Close(bool queued) = 0;
  virtual void StopTimer() = 0;
};

// The terminal texts a refresh shows, UTF-8 with the terminals' CR LF line ends.
struct TRequestTerminalView {
  std::string Terminal;
  std::string CycleTime;
  std::string RequestTime;
  std::string LinkState;
};

class TServerWindowModel {
 public:
  static constexpr uint32_t kCloseMessage = 16;   // WM_CLOSE, posted from outside
  static constexpr uint32_t kTrayMessage = 1359;  // the tray icon's callback message
  static constexpr uint32_t kTrayIconId = 1;
  static constexpr uint32_t kLeftDoubleClick = 515;  // the tray event that shows the window
  static constexpr uint32_t kRefreshRequests = 0;
  static constexpr uint32_t kRefreshCommands = 1;
  static constexpr int kTimerIntervalMs = 1000;
  static constexpr int kStartDelayMs = 3000;
  // The tip field of a tray icon holds 64 bytes with its NUL.
  static constexpr std::size_t kTipLength = 63;

  TServerWindowModel(TServerProcess& process, TServerWindowView& view);

  // The caption the window takes at creation (the driver's display name), UTF-8.
  std::string Caption() const;
  // Brings the driver up around the window whose handle is given: kernel link, error reporter,
  // tag library, registration, settings, devices, tag index, threads and the tray icon (a
  // failure is reported, and the window shows itself). What came up before a fault keeps
  // running; the fault is reported.
  void BringUp(uint32_t windowHandle);
  // Brings it down: stops the threads showing each stage, releases the tag library, clears the
  // run flag and releases everything BringUp made, the kernel link last. Every wait for the
  // threads serves the window's calls (view Pump).
  void BringDown();
  // Closing is always allowed; it tells the threads to stop, and the stop watchdog starts.
  bool CloseQuery();

  // The status page now; a field without a value keeps what it shows.
  std::array<std::optional<std::string>, kStatusFieldCount> StatusValues() const;
  // The master devices' names for the selector, in list order.
  std::vector<std::string> DeviceNames() const;
  // -1 for none.
  void SelectDevice(int32_t index);
  // What a terminal refresh (message 1357) shows; nothing while the window is hidden, the
  // terminals are locked or the driver stops.
  std::optional<TRequestTerminalView> RequestTerminal() const;
  std::optional<std::string> CommandTerminal() const;

  // Message 1246 announces reports: each queued one becomes a log line, only while the window is
  // visible. The message's parameters are not used (see TServerErrorClass::TakeReports).
  void ServeReports();
  // A log line, only while the window is visible.
  void AddReport(int32_t code, const char* cp1251Text);
  void ClearLog() { log_.Clear(); }
  const TWindowLog& Log() const { return log_; }
  // Whether a tray callback asks to show the window.
  static bool ShowsWindow(uint32_t iconId, uint32_t event);

  // Every second: the status page, the threads' start or stop as the run flag says, the
  // heartbeat, and the end when the kernel's window has gone.
  void Tick();

  // A report of the window's own, in the kernel's error list.
  void Report(int32_t code, const char* utf8Text);

 private:
  void BringUpDriver(uint32_t windowHandle);
  void StopBegins();
  void AddTrayIcon();
  void NoteReplyEnd(TReplyEnd mode);
  bool Refreshing() const;

  TServerProcess& process_;
  TServerWindowView& view_;
  TWindowLog log_;
  bool startPending_ = true;
  bool inTick_ = false;
};

}  // namespace orlimbex
