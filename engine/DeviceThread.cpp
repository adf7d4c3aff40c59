#include "engine/DeviceThread.h"

#include <chrono>
#include <cmath>

#include "base/Cp1251.h"
#include "base/NumberFormat.h"
#include "base/Text.h"
#include "engine/DeviceFactory.h"
#include "engine/EngineState.h"
#include "kernel/DriverErrorClass.h"
#include "kernel/IntercomInterface.h"
#include "kernel/TagApiLibrary.h"
#include "kernel/VariableIndex.h"
#include "platform/Clock.h"
#include "platform/SerialPort.h"
#include "platform/WindowDispatcher.h"
#include "transport/QuorvantisConnection.h"

namespace orlimbex {

namespace {

// Milliseconds from a date-time (days) to now.
int64_t MillisecondsSince(double days) {
  return static_cast<int64_t>(std::trunc((NowAsDays() - days) * 86400000.0));
}

// What the command-state tag tells the kernel, for each command state.
constexpr int32_t kCommandTagDone = 1;
constexpr int32_t kCommandTagFailed = 2;
constexpr int32_t kCommandTagNotSupported = 3;

int32_t CommandStateTagValue(uint8_t state) {
  if (state == command_state::kDone) return kCommandTagDone;
  if (state == command_state::kNotSupported) return kCommandTagNotSupported;
  return kCommandTagFailed;
}

const char* OutcomeText(uint8_t state) {
  if (state == command_state::kDone) return "Command is successful procesed.";
  if (state == command_state::kNotSupported) return "Command not supported.";
  return "No connection to device.";
}

// Reports about faults that reached the thread, in the driver's words.
const char kPollFault[] = "Сбой драйвера при опросе устройства: ";
const char kCommandFault[] = "Сбой драйвера при выполнении команды: ";
const char kThreadFault[] = "Сбой драйвера в потоке опроса: ";

// The parameter of a report whose text has no number to show.
constexpr int32_t kNoParameter = -1;

}  // namespace

TDeviceThread::TDeviceThread(TDeviceList* source, bool threadOnPort, TDeviceFactory& factory,
                             const TDriverContext& context)
    : Devices(factory.CreateDeviceList(context.Intercom)), context_(context) {
  if (context_.Engine == nullptr) ownEngine_ = std::make_unique<TEngineState>();
  Devices->Stop = TStopToken(&Engine().ServerStopping, &terminated_);
  Devices->ReplyEnd = context_.ReplyEnd;
  Devices->LineSettings = context_.LineSettings;
  if (source == nullptr || source->GetCount() == 0) return;
  Devices->AssignDevices(source);
  if (!threadOnPort) {
    source->FreeAll();
    return;
  }
  // One line per thread: keep the copies on the first device's line, and take those devices
  // out of the source so the next thread starts with the next line. Spellings of one line
  // ("COM1", "com1", "\\.\COM1") are one line: two threads on it would purge each other's
  // replies.
  const std::string line = SerialLineKey(source->Device(0)->RS232Port);
  for (int32_t i = 0; i < Devices->GetCount();) {
    TDeviceRecord* record = Devices->Item(i);
    record->LastPollTime = NowAsDays();
    record->CycleTime = 0;
    record->RequestTime = 0;
    if (SerialLineKey(record->Device->RS232Port) != line) {
      Devices->AtFree(i);
    } else {
      ++i;
    }
  }
  for (int32_t i = 0; i < source->GetCount();) {
    if (SerialLineKey(source->Device(i)->RS232Port) == line) {
      source->AtFree(i);
    } else {
      ++i;
    }
  }
}

TDeviceThread::~TDeviceThread() {
  Terminate();
  if (thread_.joinable()) thread_.join();
}

void TDeviceThread::Terminate() {
  terminated_ = true;
  // A wait in the loop watches this flag too; it ends now instead of running its course.
  Engine().ServerStopping.WakeAll();
}

TEngineState& TDeviceThread::Engine() const {
  return context_.Engine != nullptr ? *context_.Engine : *ownEngine_;
}

void TDeviceThread::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
}

TDevice* TDeviceThread::FindByRoutingAddress(const std::string& prefix, int32_t address) const {
  if (prefix.empty() || address < 1) return nullptr;
  TDeviceRecord* record = Devices->FindByRoutingAddress(prefix, address);
  return record != nullptr ? record->Device.get() : nullptr;
}

void TDeviceThread::Execute() {
  Running = true;
  PausedAck = false;
  last_ = GetTickCount();
  while (!terminated_)
    Turn();
  Running = false;
}

void TDeviceThread::Turn() {
  const uint32_t now = GetTickCount();
  LoopTime = now - last_;
  last_ = now;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (Paused) {
    PausedAck = true;
    return;
  }
  PausedAck = false;
  // A fault must not end the thread (and with it the process): the other devices and the
  // kernel's commands still need serving.
  try {
    ServeCommandsOrPoll();
  } catch (...) {
    ReportFault(nullptr, kThreadFault, nullptr);
  }
}

void TDeviceThread::ServeCommandsOrPoll() {
  TIntercomInterface* intercom = context_.Intercom;
  // A stopping thread would take a batch only to fail it; left posted, the next driver carries
  // it out.
  const int32_t pending = Stopping() ? -1 : Devices->PendingCommandIndex();
  if (pending >= 0 && intercom != nullptr) {
    const TDevice* device = Devices->Device(pending);
    intercom->TakeCommands(Commands, device->RoutingPrefix, device->DeviceAddress,
                           context_.IgnoresCommandAddress);
  }
  if (Commands.GetCount() > 0) {
    CommandStep();
    if (intercom != nullptr) intercom->AcknowledgeCommands(Commands);
  } else {
    PollingPass();
  }
}

template <typename Exchange>
void TDeviceThread::Guarded(const TDevice& device, const char* utf8Report,
                            TTerminalDataClass* terminal, Exchange&& exchange) {
  try {
    exchange();
  } catch (...) {
    ReportFault(&device, utf8Report, terminal);
  }
}

void TDeviceThread::ReportFault(const TDevice* device, const char* utf8Report,
                                TTerminalDataClass* terminal) noexcept {
  AddFaultLine(terminal, "exchange");
  try {
    // The connection is in an unknown state: the next exchange opens a fresh one.
    if (Devices->Connection) {
      Devices->Connection->Close(terminal);
      Devices->Connection.reset();
    }
    std::string text = device != nullptr ? device->DeviceName + ": " : std::string();
    ReportText(error_code::kGeneral, text + Cp1251FromUtf8(utf8Report) + CurrentExceptionText());
  } catch (...) {
    // Out of resources even for the report: the terminal line above is all that can be said.
    AddFaultLine(terminal, "report");
  }
}

bool TDeviceThread::Stopping() const {
  return Engine().ServerStopping.Raised() || terminated_;
}

void TDeviceThread::ReportText(int32_t code, const std::string& text) {
  if (context_.DriverErrors != nullptr) context_.DriverErrors->ReportText(code, text);
}

void TDeviceThread::Notify(uint32_t which) {
  const uint32_t window = Engine().MainWindowHandle;
  if (window == 0 || Engine().ServerStopping.Raised()) return;
  TWindowDispatcher::SendMessage(window, TEngineState::kTerminalRefreshMessage, which, 0);
}

void TDeviceThread::HandOver() {
  std::lock_guard<std::mutex> lock(Engine().ReceiveLock);
  orlimbex::HandOver(context_.VariableIndex, ReceiveVariables, context_.DriverErrors);
}

void TDeviceThread::CommandStep() {
  const uint32_t start = GetTickCount();
  CurrentCommand = *Commands.Item(0);
  Commands.AtFree(0);
  if (Commands.GetCount() == 0) Commands.Done = true;

  const std::string domain = CurrentCommand.Domain();
  TDeviceRecord* record = Devices->FindByRoutingAddress(domain, CurrentCommand.Device());
  if (record == nullptr) {
    ReportText(error_code::kGeneral, Cp1251FromUtf8("Неизвестное имя сегмента для команды."));
    CommandState = command_state::kDeviceNotFound;
    return;
  }
  TDevice& device = *record->Device;
  device.CommandTerminal->Clear();
  device.CommandTerminal->AddLine(Cp1251FromUtf8("Запись команды...."));
  // Failed until carried out: a command skipped because the driver is stopping must not keep
  // the outcome of the one before it.
  CommandState = command_state::kFailed;
  if (!Stopping()) {
    Guarded(device, kCommandFault, device.CommandTerminal.get(), [&] {
      if (device.ExecuteCommand(*Devices, CurrentCommand, ReceiveVariables, CommandState))
        CommandState = command_state::kDone;
    });
  }

  AddValue(ReceiveVariables, domain, CurrentCommand.Device(), CurrentCommand.Value(),
           CurrentCommand.TagStringAddress(), CurrentCommand.TagAddress());
  if (!TrimText(device.CommandStateName).empty() && context_.Intercom != nullptr) {
    context_.Intercom->SetDynamicVariable(device.CommandStateName, false,
                                          CommandStateTagValue(CommandState));
  }
  if (CommandState != command_state::kDone) {
    // The kernel gets its tag back with the record's second value: the write did not happen.
    AddValue(ReceiveVariables, domain, CurrentCommand.Device(), CurrentCommand.SecondValue(),
             CurrentCommand.TagStringAddress(), CurrentCommand.TagAddress());
    if (context_.DriverErrors != nullptr)
      context_.DriverErrors->Report(error_code::kCommandFailed, kNoParameter);
  }
  device.CommandTerminal->AddLine(OutcomeText(CommandState));
  device.CommandTerminal->AddLine(Cp1251FromUtf8("Время на обслуживание команды ") +
                                  std::to_string(GetTickCount() - start));
  if (device.DeviceNumber == Engine().SelectedDeviceIndex) {
    const std::string text = device.CommandTerminal->GetText();
    Engine().UpdateTexts(
        [&](TEngineState::TWindowTexts& texts) { texts.CommandsTerminalText = text; });
    Notify(1);
  }
}

bool TDeviceThread::ReadBlockTag(TDevice& device, bool& allowed) {
  TTagApiLibrary* library = context_.TagLibrary;
  if (!device.VarBlockCommand.empty() && device.BlockTagIndex == TDevice::kBlockTagNotLookedUp) {
    int32_t index = 0;
    if (library != nullptr && library->GetTagGlobalIndex(device.VarBlockCommand, index)) {
      device.BlockTagIndex = index;
    } else {
      ReportText(error_code::kBlockTagName,
                 Cp1251FromUtf8("Ошибка в имени тега блокировки доступа к устройству."));
      device.BlockTagIndex = TDevice::kBlockTagMissing;  // not looked up again
    }
  }
  double value = 0;
  if (device.BlockTagIndex < 0 || library == nullptr ||
      !library->GetTagValue(device.BlockTagIndex, value)) {
    return false;
  }
  allowed = RoundHalfEven(value) == 0;
  return true;
}

void TDeviceThread::ApplyBlockTag(TDevice& device) {
  bool allowed = device.Enabled;
  if (!ReadBlockTag(device, allowed)) return;
  if (allowed != device.Enabled) device.EnabledChanged(allowed, ReceiveVariables);
  device.Enabled = allowed;
}

void TDeviceThread::ShowInKernelTerminal(const TDevice& device, const std::string& text,
                                         uint32_t requestTime, uint32_t cycleTime) {
  TIntercomInterface* intercom = context_.Intercom;
  if (intercom == nullptr || intercom->Terminals[0].ShownDevice() != device.DeviceNumber) return;
  intercom->Terminals[0].WriteText(text);
  TTerminalStatus status;
  status.StatusText = device.IPPort > 0
                          ? device.DeviceIPAddress + ":" + std::to_string(device.IPPort)
                          : device.RS232Port;
  if (status.StatusText.size() > 255) status.StatusText.resize(255);
  status.LinkState = device.Linked ? 1 : 0;
  status.CycleTime = static_cast<int32_t>(cycleTime);
  status.RequestTime = static_cast<int32_t>(requestTime);
  intercom->Terminals[0].WriteStatus(device.DeviceNumber, status);
}

void TDeviceThread::PollingPass() {
  TEngineState& engine = Engine();
  for (int32_t i = 0;
       i < Devices->GetCount() && !Stopping() && Devices->PendingCommandIndex() == -1; ++i) {
    TDeviceRecord* record = Devices->Item(i);
    if (record == nullptr || !record->Device) {
      if (context_.DriverErrors != nullptr)
        context_.DriverErrors->Report(error_code::kGeneral, kNoParameter);
      continue;
    }
    TDevice& device = *record->Device;
    device.BeginTurn(ReceiveVariables);
    std::unique_lock<std::mutex> lock(engine.ReceiveLock);
    ApplyBlockTag(device);
    if (!device.Enabled) {
      ShowDisabled(*record);
      orlimbex::HandOver(context_.VariableIndex, ReceiveVariables, context_.DriverErrors);
      continue;
    }
    lock.unlock();

    const int64_t elapsed = MillisecondsSince(record->LastPollTime);
    // A clock set back (end of summer time, a correction) must not stall the device until
    // the old time comes round again: a negative interval counts as due.
    if (elapsed >= 0 && elapsed < device.ReqwestInterval) continue;
    record->LastPollTime = NowAsDays();
    record->CycleTime = static_cast<uint32_t>(std::max<int64_t>(elapsed, 0));
    device.ClearRequestTerminal();
    if (Stopping()) break;
    Poll(*record);
  }
}

void TDeviceThread::ShowDisabled(const TDeviceRecord& record) {
  const TDevice& device = *record.Device;
  if (device.DeviceNumber == Engine().SelectedDeviceIndex) {
    Engine().UpdateTexts([](TEngineState::TWindowTexts& texts) {
      texts.RequestsTerminalText = "Device disabled!!!";
      texts.CycleTimeText = "-----";
      texts.RequestTimeText = "-----";
      texts.LinkStateText = "False";
    });
    Notify(0);
  }
  ShowInKernelTerminal(device, "Device disabled!!!", record.RequestTime, record.CycleTime);
}

void TDeviceThread::Poll(TDeviceRecord& record) {
  TDevice& device = *record.Device;
  const uint32_t start = GetTickCount();
  Guarded(device, kPollFault, device.RequestTerminal.get(),
          [&] { device.ReadDeviceData(*Devices, ReceiveVariables); });
  // Asked after the poll: the operator may have picked another device meanwhile, whose texts
  // this device's must not overwrite.
  if (device.DeviceNumber == Engine().SelectedDeviceIndex) {
    record.RequestTime = GetTickCount() - start;
    const std::string text = device.RequestTerminal->GetText();
    const uint32_t cycleTime = record.CycleTime;
    const uint32_t requestTime = record.RequestTime;
    const bool linked = device.Linked;
    Engine().UpdateTexts([&](TEngineState::TWindowTexts& texts) {
      texts.RequestsTerminalText = text;
      texts.CycleTimeText = std::to_string(cycleTime);
      texts.RequestTimeText = std::to_string(requestTime);
      texts.LinkStateText = linked ? "True" : "False";
    });
    Notify(0);
  }
  ShowInKernelTerminal(device, device.RequestTerminal->GetText(), record.RequestTime,
                       record.CycleTime);
  device.EndTurn(ReceiveVariables);
  HandOver();
}

}  // namespace orlimbex
