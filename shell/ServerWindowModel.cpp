#include "shell/ServerWindowModel.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <thread>

#include "base/Cp1251.h"
#include "base/Text.h"
#include "generated/Version.h"
#include "platform/FilePath.h"
#include "platform/PrivateProfile.h"
#include "platform/Process.h"
#include "platform/WindowHandle.h"
#include "shell/Driver.h"
#include "shell/DriverLog.h"
#include "shell/ShutdownReport.h"

namespace orlimbex {

namespace {

constexpr std::array<TFieldText, kStatusFieldCount> kStatusFields = {{
    {"DmlNameEdit", "Имя драйвера:"},
    {"DmlStateEdit", "Состояние драйвера:"},
    {"DmlTagCounterEdit", "Количество тегов:"},
    {"DmlTransactionIdEdit", "ID транзакции:"},
    {"ConfigFileNameEdit", "Файл конфигурации:"},
    {"DeviceCountEdit", "Кол-во устройств:"},
    {"ThreadCountEdit", "Количество соединений:"},
    {"ServerTransactionIdEdit", "ID транзакции:"},
    {"PIDEdit", "ID процесса:"},
    {"WindowHandleEdit", "ID окна:"},
    {"TerminalIdEdit", "ID терминала:"},
    {"CommandsTerminalIdEdit", "ID терминала команд:"},
    {"RemoteTerminalIdEdit", "ID удаленного доступа:"},
    {"DriverVersionEdit", "Версия драйвера:"},
}};

constexpr std::array<TFieldText, kStatisticFieldCount> kStatisticFields = {{
    {"RequestTimeOutEdit", "Время ответа на единичный запрос (мсек):"},
    {"RequestCycleEdit", "Цикл опроса устройства:"},
    {"LinkStateEdit", "Связь:"},
}};

// Indexed by the low 7 bits of the kernel's state code; higher codes leave the field alone.
constexpr std::array<const char*, 12> kStateTexts = {
    "Неизвестно",          "Инициализация",          "В работе",
    "Остановлен",          "1: Начало цикла",        "2: Обработка команд",
    "3: Передача команд",  "4: Динам. теги",         "5: Чтение параметров",
    "6: Обработка ошибок", "7: Конец цикла потока.", "8: Завершение потока.",
};
constexpr uint8_t kStateCodeMask = 0x7F;

// The start-up note of reply_end=frame. The next request then follows a reply at once, which
// some RS-485 slaves cannot take; nothing but the silence rule gives them a pause.
const char* const kFrameReplyEndNote =
    "Ответы устройств завершаются по концу кадра (CR LF): reply_end=frame. Если устройствам "
    "RS-485 нужна пауза перед следующим запросом, верните reply_end=silence.";
const char* const kTagLibraryFailed = "Ошибка инициализации API доступа к проекту.";
const char* const kDriverDataFailed = "Ошибка инициализации специализированных данных.";
const char* const kTrayIconFailed = "Ошибка загрузки пиктограммы главного окна.";
const char* const kStartFault = "Сбой драйвера при запуске: ";
constexpr int32_t kTrayIconFailedCode = -16;
constexpr int32_t kFaultCode = -1;

std::string Number(int64_t value) {
  return std::to_string(value);
}

// This process's entry in the kernel's table of driver processes.
constexpr int32_t kServerEntryIndex = 0;

bool FileExists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(FilePath(path), ignored);
}

// Another instance is alive when the entry names a window that still exists and a process that
// still runs; an entry left behind by a crash names neither.
bool AnotherInstanceRuns(const TServerData& entry) {
  const uint32_t processId = entry.ProcessId();
  const uint32_t windowHandle = entry.WindowHandle();
  return processId != 0 && windowHandle != 0 && IsWindow(windowHandle) &&
         GetProcessVersion(processId) != 0;
}

// Says on the error output why the kernel's memory cannot serve, if it cannot: the kernel's own
// error list lies in that very memory.
bool TellsTrouble(const TIntercomInterface& intercom) {
  const std::string trouble = intercom.Trouble();
  if (trouble.empty()) return false;
  TDriverLog::Write(trouble);
  return true;
}

// Why the process ends without running: nobody watches its output, so only the log says it.
bool EndsWithoutRunning(const std::string& why) {
  TDriverLog::Write("ends without running: " + why, false);
  return false;
}

}  // namespace

bool PrepareServerProcess(TServerProcess& process, TDriver& driver) {
  process.Driver = &driver;
  const std::string projectName = driver.GetProjectName();
  TDriverLog::UseProject(projectName);
  process.ConfigFileName = PathBesideExecutable(projectName + ".cfg");
  if (!FileExists(process.ConfigFileName)) {
    return EndsWithoutRunning("no device list " + Utf8FromPathText(process.ConfigFileName));
  }
  process.Intercom = std::make_unique<TIntercomInterface>(projectName + ".dat", kServerEntryIndex);
  if (!process.Intercom->Connected()) {
    // A refused memory says why on the error output too; a missing one is silent.
    if (TellsTrouble(*process.Intercom)) return false;
    return EndsWithoutRunning("no kernel memory " + projectName +
                              ".dat (the kernel is not running)");
  }
  const TServerData& entry = process.Intercom->ServerData;
  if (AnotherInstanceRuns(entry)) {
    return EndsWithoutRunning("another instance is registered with the kernel (process " +
                              Number(entry.ProcessId()) + ")");
  }
  TDriverLog::Write(std::string("starts, version ") + kVersionText, false);
  return true;
}

void ClearRegistration(TServerProcess& process) {
  std::lock_guard<std::mutex> guard(process.LinkLock);
  if (process.RegistrationCleared || !process.Intercom || !process.Intercom->Connected()) return;
  TServerData& entry = process.Intercom->ServerData;
  entry.SetProcessId(0);
  entry.SetWindowHandle(0);
  entry.SetRunFlag(0);
  process.RegistrationCleared = true;
}

const TFieldText& StatusFieldText(TStatusField field) {
  return kStatusFields[static_cast<std::size_t>(field)];
}

const TFieldText& StatisticFieldText(TStatisticField field) {
  return kStatisticFields[static_cast<std::size_t>(field)];
}

const char* StateText(uint8_t stateCode) {
  const uint8_t code = stateCode & kStateCodeMask;
  return code < kStateTexts.size() ? kStateTexts[code] : nullptr;
}

std::size_t TWindowLog::Append(std::string line) {
  std::size_t dropped = 0;
  while (lines_.size() > kLinesBeforeAppend) {
    lines_.pop_front();
    ++dropped;
  }
  lines_.push_back(std::move(line));
  return dropped;
}

std::string TWindowLog::ReportLine(int32_t code, const char* cp1251Text) {
  return "(" + Number(code) + ") " + (cp1251Text ? Utf8FromCp1251(cp1251Text) : std::string());
}

TServerWindowModel::TServerWindowModel(TServerProcess& process, TServerWindowView& view)
    : process_(process), view_(view) {}

std::string TServerWindowModel::Caption() const {
  return process_.Driver ? Utf8FromCp1251(process_.Driver->GetDisplayName()) : std::string();
}

void TServerWindowModel::BringUp(uint32_t windowHandle) {
  try {
    BringUpDriver(windowHandle);
    AddTrayIcon();
  } catch (...) {
    // What came up so far keeps running (the timer still starts the threads); say what broke.
    const std::string what = CurrentExceptionText();
    TDriverLog::Write(kStartFault + what);
    Report(kFaultCode, (kStartFault + what).c_str());
  }
}

void TServerWindowModel::BringUpDriver(uint32_t windowHandle) {
  TDriver* driver = process_.Driver;
  TDriverContext& context = driver->Context;
  context.Intercom = process_.Intercom.get();
  context.Engine = &process_.Engine;
  view_.ShowLogoText(Utf8FromCp1251(process_.Intercom->Info.InfoText()));
  process_.Engine.MainWindowHandle = windowHandle;
  process_.Engine.ServerStopping.Clear();

  process_.DriverErrors =
      std::make_unique<TServerErrorClass>(process_.Intercom.get(), &process_.Engine.ServerStopping);
  process_.DriverErrors->Enabled = true;
  process_.DriverErrors->WindowHandle = windowHandle;
  context.DriverErrors = process_.DriverErrors.get();

  if (!process_.TagLibrary) process_.TagLibrary = std::make_unique<TTagApiLibrary>();
  context.TagLibrary = process_.TagLibrary.get();
  if (process_.TagLibrary->InitLibrary(windowHandle) != 0) Report(0, kTagLibraryFailed);

  TServerData& entry = process_.Intercom->ServerData;
  entry.SetProcessId(GetCurrentProcessId());
  entry.SetWindowHandle(windowHandle);
  entry.SetRunFlag(1);

  // The kernel may still be filling its tables when it starts the driver.
  const TPrivateProfile settings(ChangeFileExt(process_.ConfigFileName, ".ini"));
  if (settings.ReadInteger("server", "delay_on_start", kStartDelayMs) > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(kStartDelayMs));

  if (!driver->Initialize(process_.ConfigFileName)) Report(0, kDriverDataFailed);
  NoteReplyEnd(driver->ReplyEnd);
  driver->LoadDeviceList(process_.ConfigFileName);
  process_.DriverErrors->Enabled = driver->DeviceList->Header.ErrorMngrDisabled;

  process_.VariableIndex =
      std::make_unique<TVariableIndex>(process_.Intercom.get(), process_.DriverErrors.get());
  process_.VariableIndex->Build();
  context.VariableIndex = process_.VariableIndex.get();

  process_.ThreadsList = driver->CreateThreadsList();
  process_.ThreadsList->BuildThreads(driver->DeviceList.get(),
                                     driver->DeviceList->Header.ThreadOnPort);
}

void TServerWindowModel::AddTrayIcon() {
  // Cut in the driver's code page, where one character is one byte, as the tray's field counts.
  const std::string caption = process_.Driver ? process_.Driver->GetDisplayName() : std::string();
  if (view_.CreateStatusIcon(Utf8FromCp1251(caption.substr(0, kTipLength)))) return;
  Report(kTrayIconFailedCode, kTrayIconFailed);
  view_.ShowWindow();
}

void TServerWindowModel::NoteReplyEnd(TReplyEnd mode) {
  // Written even while the window is hidden: whoever opens it later should see that replies end
  // at CR LF here, which matters when a slave on the bus needs a pause after its reply.
  if (mode != TReplyEnd::Frame) return;
  const std::size_t dropped = log_.Append(kFrameReplyEndNote);
  view_.LogAppended(dropped, kFrameReplyEndNote);
}

void TServerWindowModel::StopBegins() {
  process_.Engine.ServerStopping.Raise();
  if (process_.StopWatchdog) process_.StopWatchdog->Arm();
}

void TServerWindowModel::BringDown() {
  TDriverContext* context = process_.Driver ? &process_.Driver->Context : nullptr;
  StopBegins();
  try {
    view_.ShowLogoText(window_text::kTimerStopping);
    view_.ShowLogoText(window_text::kDevicesStopping);
    if (process_.ThreadsList) {
      // Freeing the threads waits for them as well, and a thread may be in a call to the window.
      process_.ThreadsList->ServeWhileWaiting([this] { view_.Pump(); });
      process_.ThreadsList->StopAll();
    }
    view_.ShowLogoText(window_text::kServerStopped);
    // Threads that outlived the wait must not block on a window that no longer serves them.
    view_.ThreadsStopped();
    if (process_.TagLibrary) process_.TagLibrary->DoneLibrary();
    if (process_.Intercom) process_.Intercom->ServerData.SetRunFlag(0);
    process_.ThreadsList.reset();
    if (context) context->VariableIndex = nullptr;
    process_.VariableIndex.reset();
    if (context) context->DriverErrors = nullptr;
    process_.DriverErrors.reset();
    if (context) {
      context->Intercom = nullptr;
      context->TagLibrary = nullptr;
      context->Engine = nullptr;
    }
    std::lock_guard<std::mutex> guard(process_.LinkLock);
    process_.Intercom.reset();
  } catch (...) {
    // The kernel link may be gone with the fault; the process's error output is what is left.
    ReportShutdownProblem(std::string("fault while stopping: ") + CurrentExceptionText());
  }
  // A list left by a fault is freed after the window, whose pump must not be called then.
  if (process_.ThreadsList) process_.ThreadsList->ServeWhileWaiting({});
}

bool TServerWindowModel::CloseQuery() {
  StopBegins();
  return true;
}

std::array<std::optional<std::string>, kStatusFieldCount> TServerWindowModel::StatusValues() const {
  std::array<std::optional<std::string>, kStatusFieldCount> values;
  const TIntercomInterface* intercom = process_.Intercom.get();
  if (intercom == nullptr) return values;
  auto set = [&](TStatusField field, std::string text) {
    values[static_cast<std::size_t>(field)] = std::move(text);
  };
  set(TStatusField::DmlName, Utf8FromCp1251(intercom->Info.InfoText()));
  if (const char* state = StateText(intercom->Info.StateCode())) set(TStatusField::DmlState, state);
  set(TStatusField::DmlTagCounter, Number(intercom->Variables.Count()));
  set(TStatusField::DmlTransactionId, Number(intercom->Info.TransactionId()));
  set(TStatusField::ConfigFileName, Utf8FromPathText(process_.ConfigFileName));
  const TDeviceList* devices = process_.Driver ? process_.Driver->DeviceList.get() : nullptr;
  set(TStatusField::DeviceCount, Number(devices ? devices->GetCount() : 0));
  set(TStatusField::ThreadCount,
      Number(process_.ThreadsList ? process_.ThreadsList->GetCount() : 0));
  const TServerData& entry = intercom->ServerData;
  set(TStatusField::ServerTransactionId, Number(entry.Counter()));
  set(TStatusField::PID, Number(entry.ProcessId()));
  set(TStatusField::WindowHandle, Number(entry.WindowHandle()));
  set(TStatusField::TerminalId, Number(intercom->Terminals[0].Sequence()));
  set(TStatusField::CommandsTerminalId, Number(intercom->Terminals[1].Sequence()));
  set(TStatusField::RemoteTerminalId, Number(intercom->Terminals[2].Sequence()));
  set(TStatusField::DriverVersion, kVersionText);
  return values;
}

std::vector<std::string> TServerWindowModel::DeviceNames() const {
  std::vector<std::string> names;
  const TDeviceList* devices = process_.Driver ? process_.Driver->DeviceList.get() : nullptr;
  for (int32_t i = 0; devices != nullptr && i < devices->GetCount(); ++i)
    names.push_back(Utf8FromCp1251(devices->Device(i)->DeviceName));
  return names;
}

void TServerWindowModel::SelectDevice(int32_t index) {
  process_.Engine.SelectedDeviceIndex = index;
}

bool TServerWindowModel::Refreshing() const {
  return view_.Visible() && !process_.Engine.ServerStopping.Raised() && !view_.TerminalsLocked();
}

std::optional<TRequestTerminalView> TServerWindowModel::RequestTerminal() const {
  if (!Refreshing()) return std::nullopt;
  const TEngineState::TWindowTexts texts = process_.Engine.Texts();
  return TRequestTerminalView{
      Utf8FromCp1251(texts.RequestsTerminalText), Utf8FromCp1251(texts.CycleTimeText),
      Utf8FromCp1251(texts.RequestTimeText), Utf8FromCp1251(texts.LinkStateText)};
}

std::optional<std::string> TServerWindowModel::CommandTerminal() const {
  if (!Refreshing()) return std::nullopt;
  return Utf8FromCp1251(process_.Engine.Texts().CommandsTerminalText);
}

void TServerWindowModel::ServeReports() {
  if (!process_.DriverErrors) return;
  for (const TServerErrorClass::TReport& report : process_.DriverErrors->TakeReports())
    AddReport(report.Code, report.Text.c_str());
}

void TServerWindowModel::AddReport(int32_t code, const char* cp1251Text) {
  if (!view_.Visible()) return;
  std::string line = TWindowLog::ReportLine(code, cp1251Text);
  const std::size_t dropped = log_.Append(line);
  view_.LogAppended(dropped, line);
}

bool TServerWindowModel::ShowsWindow(uint32_t iconId, uint32_t event) {
  return iconId == kTrayIconId && event == kLeftDoubleClick;
}

void TServerWindowModel::Tick() {
  if (!process_.Intercom || process_.Engine.ServerStopping.Raised() || inTick_) return;
  // Stopping the threads serves events, which may deliver the next tick before this one ends.
  inTick_ = true;
  view_.RefreshStatus();
  TIntercomInterface& intercom = *process_.Intercom;
  TThreadsList* threads = process_.ThreadsList.get();
  const uint8_t run = intercom.ServerData.RunFlag();
  if (threads && (startPending_ || (run == 1 && !threads->Started))) {
    threads->StartAll();
    startPending_ = false;
  }
  if (threads && run == 0 && threads->Started) {
    // The kernel asks the driver to stop.
    threads->StopAll([this] { view_.Pump(); });
    view_.Close(true);
  }
  intercom.ServerData.Heartbeat();
  const uint32_t kernelWindow = intercom.Info.KernelWindow();
  if (TellsTrouble(intercom) || kernelWindow == 0 || !IsWindow(kernelWindow)) {
    view_.StopTimer();
    view_.Close(false);
  }
  inTick_ = false;
}

void TServerWindowModel::Report(int32_t code, const char* utf8Text) {
  if (process_.DriverErrors) process_.DriverErrors->ReportText(code, Cp1251FromUtf8(utf8Text));
}

}  // namespace orlimbex
