/*
 * Implements the engine's shared device behaviour: copying the property list into fields, the
 * imitator, the frame-by-frame connect and disconnect dialogues, the polling cycle and the command
 * exchange. ReadDeviceData and ExecuteCommand each get the device list's connection ready and run
 * ConnectProcedure. They then loop over the protocol's Build and Check hooks until a Build hook
 * gives an empty frame. Finally a closing step runs the disconnect dialogue, closes the connection
 * where required and feeds the outcome into UpdateLinkState. Every Build hook here gives an empty
 * frame and every Check hook accepts, so a plain TDevice connects without any exchange and reads
 * nothing. Polling lines go to RequestTerminal, command lines to CommandTerminal, and errors to
 * the context's error list.
 */
#include "engine/Device.h"

#include <thread>

#include "base/Cp1251.h"
#include "base/NumberFormat.h"
#include "base/Text.h"
#include "engine/DeviceList.h"
#include "engine/ReplyCode.h"
#include "kernel/DriverErrorClass.h"
#include "kernel/IntercomInterface.h"
#include "kernel/SharedLayout.h"
#include "kernel/VariableIndex.h"
#include "platform/Clock.h"
#include "transport/LineSettings.h"
#include "transport/QuorvantisConnection.h"

namespace orlimbex {

namespace {

// Terminal and report texts are written in UTF-8 here and kept in code page 1251.
std::string Text(const char* utf8) {
  return Cp1251FromUtf8(utf8);
}

void AppendRu(TTerminalDataClass* log, const char* utf8) {
  AddLineTo(log, Text(utf8));
}

// Only the first "%d" is replaced, and the search runs after conversion, so the placeholder must
// stay ASCII. For example, "... %d" with 250 gives "... 250"; a template without "%d" comes back
// converted but otherwise unchanged.
std::string ReplaceNumber(const char* utf8Template, int64_t number) {
  std::string text = Cp1251FromUtf8(utf8Template);
  const std::size_t placeholder = text.find("%d");
  if (placeholder != std::string::npos) text.replace(placeholder, 2, std::to_string(number));
  return text;
}

// Gives other threads the processor even when the pause is 0; a stop ends it early.
void Pause(const TStopToken& stop, int32_t milliseconds) {
  // A negative pause is treated like 0 and only yields.
  if (milliseconds > 0) {
    stop.Sleep(static_cast<uint32_t>(milliseconds));
  } else {
    std::this_thread::yield();
  }
}

// Blanks around the text are trimmed first; when ParseInteger fails (empty or non-numeric text)
// the caller's fallback is returned, e.g. TIMEOUT "x" gives 1000.
int32_t ReadInteger(const std::string& value, int32_t fallback) {
  int32_t number = 0;
  return ParseInteger(TrimText(value), number) ? number : fallback;
}

// Keeps at most the first 255 bytes: a 300-byte value keeps bytes 0 to 254.
std::string Cut255(const std::string& text) {
  return text.size() > 255 ? text.substr(0, 255) : text;
}

// The code is a Check hook's negative answer, a negative Read result, kReplyNotAFrame or
// kReplyLineEcho.
std::string InvalidDataLine(int32_t index, int32_t code, std::size_t length) {
  return "!!!Invalid received data!. Index = " + std::to_string(index) +
         " Code = " + std::to_string(code) + " Length = " + std::to_string(length);
}

// What an integrator is told about a line that returns what it is sent.
std::string EchoHint(const std::string& line) {
  return Cp1251FromUtf8("Линия ") + line +
         Cp1251FromUtf8(" возвращает отправленные запросы (эхо): задайте echo=1 в разделе [port ") +
         line + Cp1251FromUtf8("] файла настроек драйвера (.ini).");
}

// Kept in UTF-8 and converted where used, both for the terminal and for the error list.
const char kCreateFailed[] = "Ошибка при создании класса доступа к устройству.";
const char kConnectFailed[] = "Ошибка установки соединения с устройством.";

}  // namespace

// Without a context the device points at its own emptyContext_, so later code reads context_
// fields with no null check on context_ itself. The list made here has the base defaults until
// Create replaces it.
TDevice::TDevice(const TDriverContext* context)
    : Properties(std::make_unique<TDevicePropertyList>()),
      RequestTerminal(std::make_unique<TTerminalDataClass>()),
      CommandTerminal(std::make_unique<TTerminalDataClass>()),
      context_(context != nullptr ? context : &emptyContext_) {
  Properties->SetDefaults();
}

TDevice::~TDevice() = default;

void TDevice::Create() {
  // Replaces the constructor's list with the one from the virtual CreatePropertyList; the fields
  // are not applied here.
  Properties = CreatePropertyList();
}

void TDevice::Assign(const TDevice& source) {
  // DeviceNumber is the only field copied directly; the rest follow from ApplyProperties on the
  // copied list.
  DeviceNumber = source.DeviceNumber;
  Properties->Assign(*source.Properties);
  ApplyProperties();
}

void TDevice::ClearRequestTerminal() {
  RequestTerminal->Clear();
}

void TDevice::ClearCommandTerminal() {
  CommandTerminal->Clear();
}

// The direction and command flags are unused here; an override may use them.
void TDevice::LogFrame(bool /*isWrite*/, bool /*isCommand*/, const std::string& prefix,
                       const std::string& frame, TTerminalDataClass* log) {
  AddLineTo(log, prefix + PrintableFrame(frame));
}

void TDevice::ReportLinkUp() {
  // Nothing is written without a tag name or an intercom; link up writes 0 and link down writes 1.
  if (VarConnectStateName.empty() || context_->Intercom == nullptr) return;
  context_->Intercom->SetDynamicVariable(VarConnectStateName, false, 0);
}

void TDevice::ReportLinkDown() {
  if (VarConnectStateName.empty() || context_->Intercom == nullptr) return;
  context_->Intercom->SetDynamicVariable(VarConnectStateName, false, 1);
}

std::unique_ptr<TDevicePropertyList> TDevice::CreatePropertyList() {
  auto list = std::make_unique<TDevicePropertyList>();
  list->SetDefaults();
  return list;
}

bool TDevice::SaveSettings(int indent, std::vector<std::string>& lines) {
  // Any std::exception from the property list turns into false, and nothing is appended then.
  try {
    lines.push_back(Properties->SaveSettings(indent));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool TDevice::LoadSettings(const std::string& text) {
  try {
    const std::string trimmed = TrimText(text);
    // Defaults are restored before the empty check, so blank text leaves a default list but
    // returns false without applying it to the fields.
    Properties->SetDefaults();
    if (trimmed.empty()) return false;
    // If this throws, the list may be partly loaded while the fields keep their earlier values.
    Properties->LoadSettings(trimmed);
    ApplyProperties();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void TDevice::ApplyProperties() {
  // Forces the block tag to be looked up again, since VarBlockCommand may change below.
  BlockTagIndex = kBlockTagNotLookedUp;
  for (int32_t i = 0; i < Properties->GetCount(); ++i) {
    const TDeviceProperty* property = Properties->Item(i);
    // Names match ASCII case-insensitively, so "timeout" sets TimeOut. Unknown names are ignored,
    // a repeated name's last value wins, and a field with no property keeps its current value.
    const std::string name = UpperCaseAscii(property->Name);
    const std::string& value = property->Value;
    if (name == "DEVICENAME") {
      DeviceName = Cut255(value);
    } else if (name == "DEVICEIPADDRESS") {
      DeviceIPAddress = Cut255(value);
    } else if (name == "DEVICEADDRESS") {
      DeviceAddress = ReadInteger(value, -1);
    } else if (name == "IPPORT") {
      IPPort = ReadInteger(value, 0);
    } else if (name == "TIMEOUT") {
      TimeOut = ReadInteger(value, 1000);
    } else if (name == "RETRYCOUNT") {
      RetryCount = ReadInteger(value, 3);
    } else if (name == "ENABLED") {
      bool enabled = false;
      // True only when the text parses as a boolean and that boolean is true; unparsable text
      // disables the device.
      Enabled = ParseBoolean(TrimText(value), enabled) && enabled;
    } else if (name == "ROUTINGPREFIX") {
      RoutingPrefix = value;
    } else if (name == "REQWESTINTERVAL") {
      ReqwestInterval = ReadInteger(value, 1000);
    } else if (name == "VARCONNECTSTATENAME") {
      VarConnectStateName = value;
    } else if (name == "COMMANDSTATENAME") {
      CommandStateName = value;
    } else if (name == "VARBLOCKCOMMAND") {
      VarBlockCommand = TrimText(value);
    } else if (name == "RS232PORT") {
      RS232Port = value;
    } else if (name == "RS232BAUDRATE") {
      RS232BaudRate = ReadInteger(value, 9600);
    } else if (name == "RS232STOPBITS") {
      RS232StopBits = static_cast<uint8_t>(ReadInteger(value, 0));
    } else if (name == "RS232BYTESIZE") {
      RS232ByteSize = static_cast<uint8_t>(ReadInteger(value, 8));
    } else if (name == "RS232PARITY") {
      RS232Parity = static_cast<uint8_t>(ReadInteger(value, 256));
    }
  }
}

// With RetryCount 3, failures 1 to 3 only raise FailCount to 3. The fourth reports the link down
// once and clears Linked, and later failures do nothing. The next success reports the link up and
// zeroes FailCount.
void TDevice::UpdateLinkState(bool ok) {
  if (ok) {
    if (!Linked) {
      // Link up is reported only on the transition, including the very first success.
      ReportLinkUp();
      Linked = true;
    }
    FailCount = 0;
    return;
  }
  if (FailCount < RetryCount) {
    // Because Linked is set here, a device that has never answered is still reported down once,
    // after RetryCount + 1 failures.
    Linked = true;
    ++FailCount;
    return;
  }
  if (Linked) {
    ReportLinkDown();
    ReportError(DeviceName + ": " + Text("Потеря связи с устройством."));
    Linked = false;
  }
}

void TDevice::ImitatorAction(TReceiveVariables& receiver, TTerminalDataClass* log) {
  AddLineTo(log, "Imitator start action:");
  // A non-negative global rate overrides the device's own request interval in imitator mode.
  if (context_->GlobalRate >= 0) ReqwestInterval = context_->GlobalRate;
  TVariableIndex* index = context_->VariableIndex;
  // The tag list is built once, on the first imitator step, for the DeviceAddress and
  // RoutingPrefix of that moment.
  if (!ImitatorList) {
    ImitatorList = std::make_unique<TImitatorVariableList>();
    if (index != nullptr) index->BuildImitatorList(*ImitatorList, DeviceAddress, RoutingPrefix);
  }
  TIntercomInterface* intercom = context_->Intercom;
  for (int32_t i = 0; i < ImitatorList->GetCount(); ++i) {
    TImitatorVariable* variable = ImitatorList->Item(i);
    const TVariableIndexEntry* entry =
        index != nullptr ? index->Entry(variable->Position) : nullptr;
    TVariableRecordBuffer record{};
    // A tag without an index entry or a readable shared record is skipped and keeps its sweep
    // position.
    if (entry == nullptr || intercom == nullptr ||
        !intercom->Variables.GetRecord(entry->RecordPosition, record)) {
      continue;
    }
    const TSharedBlock fields(record.data(), record.size());
    const float lower = fields.ReadFloat(layout::variables::kLowerBound);
    const float upper = fields.ReadFloat(layout::variables::kUpperBound);
    // SweepPosition is a percentage of the tag's range: lower 0, upper 50 and position 40 give (50
    // - 0) * 40 / 100 + 0 = 20.
    const float value =
        (upper - lower) * static_cast<float>(variable->SweepPosition) / 100.0f + lower;
    AddValue(receiver, entry->Domain, entry->Device, value, entry->StringAddress, entry->Address);
    // After 100 the sweep wraps to 0, so each tag takes 101 steps per pass.
    if (++variable->SweepPosition > 100) variable->SweepPosition = 0;
    AddLineTo(log, fields.ReadShortText(layout::variables::kName, layout::variables::kNameSize) +
                       " = " + FormatGeneral(value, 7));
  }
  AddLineTo(log, "Imitator end action.");
}

void TDevice::BeginTurn(TReceiveVariables& /*receiver*/) {}

// False sends every command over the line; an override returns true when it handled the command
// itself.
bool TDevice::TryLocalCommand(const TCommandRecord& /*command*/, TReceiveVariables& /*receiver*/) {
  return false;
}

void TDevice::EndTurn(TReceiveVariables& /*receiver*/) {}

// Shared loop of both dialogues: the Build hook is called with step 0, 1, 2 and so on. Each frame
// is written and, when asked, one reply is read and checked; an empty frame ends with true. A
// short write, a missing reply or a negative Check answer closes the connection and returns false.
bool TDevice::RunDialogue(bool connect, bool mode, TConnectionPtr& connection,
                          TReceiveVariables& receiver, TTerminalDataClass* log) {
  // The disconnect dialogue is silent: no lines, no frames, one read per frame.
  TTerminalDataClass* visibleLog = connect ? log : nullptr;
  int32_t step = 0;
  bool expectReply = false;
  std::string frame;
  // Clearing frame and expectReply first means a hook that sets neither ends the dialogue.
  auto build = [&] {
    frame.clear();
    expectReply = false;
    if (connect) {
      BuildConnectRequest(*connection, mode, step, expectReply, visibleLog, frame);
    } else {
      BuildDisconnectRequest(*connection, mode, step, expectReply, visibleLog, frame);
    }
  };
  build();
  while (!frame.empty()) {
    if (connect) LogFrame(true, false, "Data writing: ", frame, visibleLog);
    const int32_t written = connection->Write(frame, visibleLog);
    if (written < static_cast<int32_t>(frame.size())) {
      connection->Close(visibleLog);
      AddLineTo(visibleLog,
                Text("Ошибка записи в физический порт.") + " " + std::to_string(written));
      return false;
    }
    if (expectReply) {
      std::string reply;
      int32_t got = connection->Read(TimeOut, reply, visibleLog);
      // Only the connect dialogue gets a second Read before giving up; the disconnect dialogue
      // gets one.
      if (got < 1 && connect) got = connection->Read(TimeOut, reply, visibleLog);
      if (got < 1) {
        connection->Close(visibleLog);
        if (connect) {
          // Which panel: this device's own bus address.
          AddLineTo(visibleLog, ReplaceNumber("Панель %d не отвечает", DeviceAddress));
          ReportError("No answer on connect message.");
        }
        return false;
      }
      if (connect) LogFrame(false, false, "Data readed: ", reply, visibleLog);
      const int32_t code =
          connect ? CheckConnectReply(*connection, mode, step, reply, receiver, visibleLog)
                  : CheckDisconnectReply(*connection, mode, step, reply, receiver, visibleLog);
      // Any non-negative code is accepted; its value is not used further here.
      if (code < 0) {
        connection->Close(visibleLog);
        AppendRu(visibleLog, "Ошибка длины блока данных.");
        return false;
      }
    }
    ++step;
    build();
  }
  return true;
}

bool TDevice::ConnectProcedure(bool mode, TConnectionPtr& connection, TReceiveVariables& receiver,
                               TTerminalDataClass* log) {
  if (!connection) return false;
  AddLineTo(log, "Start connection procedure...");
  // A failed dialogue has already closed the connection and logged why.
  if (!RunDialogue(true, mode, connection, receiver, log)) return false;
  AddLineTo(log, "End connection procedure...");
  return true;
}

bool TDevice::DisconnectProcedure(bool mode, TConnectionPtr& connection,
                                  TReceiveVariables& receiver, TTerminalDataClass* log) {
  if (!connection) return false;
  // Runs silently: with connect false, RunDialogue hands no log to the hooks or the connection.
  return RunDialogue(false, mode, connection, receiver, log);
}

// From here on the base hooks give empty frames and accept every reply, so without an override
// each dialogue and loop ends at step 0.
void TDevice::BuildConnectRequest(TQuorvantisConnection&, bool, int32_t, bool& expectReply,
                                  TTerminalDataClass*, std::string& frame) {
  expectReply = false;
  frame.clear();
}

int32_t TDevice::CheckConnectReply(TQuorvantisConnection&, bool, int32_t, const std::string&,
                                   TReceiveVariables&, TTerminalDataClass*) {
  return 0;
}

void TDevice::BuildBroadcastRequest(TQuorvantisConnection&, TTerminalDataClass*,
                                    std::string& frame) {
  frame.clear();
}

void TDevice::BuildReadRequest(TQuorvantisConnection&, int32_t, bool& expectReply,
                               TTerminalDataClass*, std::string& frame) {
  expectReply = false;
  frame.clear();
}

int32_t TDevice::CheckReadReply(TQuorvantisConnection&, int32_t, const std::string&,
                                TReceiveVariables&, TTerminalDataClass*) {
  return 0;
}

void TDevice::BuildDisconnectRequest(TQuorvantisConnection&, bool, int32_t, bool& expectReply,
                                     TTerminalDataClass*, std::string& frame) {
  expectReply = false;
  frame.clear();
}

int32_t TDevice::CheckDisconnectReply(TQuorvantisConnection&, bool, int32_t, const std::string&,
                                      TReceiveVariables&, TTerminalDataClass*) {
  return 0;
}

void TDevice::BuildCommandRequest(TQuorvantisConnection&, int32_t, const TCommandRecord&,
                                  TReceiveVariables&, bool& expectReply, TTerminalDataClass*,
                                  std::string& frame) {
  expectReply = false;
  frame.clear();
}

int32_t TDevice::CheckCommandReply(TQuorvantisConnection&, int32_t, const TCommandRecord&,
                                   const std::string&, TReceiveVariables&, TTerminalDataClass*) {
  return 0;
}

bool TDevice::MakeConnectionReady(TDeviceList& list, TTerminalDataClass* settingsLog,
                                  TTerminalDataClass* openLog) {
  // An open connection whose settings differ from this device's properties is closed, then
  // replaced below.
  if (list.Connection->IsOpen() && list.Connection->SettingsChanged(*Properties)) {
    list.Connection->Close(settingsLog);
  }
  if (list.Connection->IsOpen()) return true;
  // A closed connection is never reopened: a fresh object takes the current settings.
  list.Connection.reset();
  // NewConnection may give no object; the result is then false without an open attempt.
  list.Connection = list.NewConnection(*Properties);
  if (list.Connection) list.Connection->Open(openLog);
  return list.Connection && list.Connection->IsOpen();
}

bool TDevice::ReadDeviceData(TDeviceList& list, TReceiveVariables& receiver) {
  const TPreciseTimers preciseWaits;
  TTerminalDataClass* terminal = RequestTerminal.get();
  // Cleared on each cycle, so the request terminal shows only the latest cycle.
  terminal->Clear();
  CycleStart = GetTickCount64();
  bool result = false;
  bool connected = false;

  auto body = [&] {
    // In imitator mode no line is used. With state-change mode the link tag alternates up and down
    // each cycle, and result is true, so UpdateLinkState sees success.
    if (context_->ImitatorMode) {
      ImitatorAction(receiver, terminal);
      if (context_->StateChangeMode) {
        if (ImitatorToggle) {
          ReportLinkUp();
        } else {
          ReportLinkDown();
        }
        ImitatorToggle = !ImitatorToggle;
      }
      result = true;
      return;
    }
    AddLineTo(terminal, "---- START DATA READING.... ----");
    AddLineTo(terminal, Text("Опрашивается устройство: ") + DeviceName);

    if (!list.Connection) {
      list.Connection = list.NewConnection(*Properties);
      if (!list.Connection) {
        AppendRu(terminal, kCreateFailed);
        ReportError(Text(kCreateFailed));
        return;
      }
    }
    if (!MakeConnectionReady(list, terminal, terminal)) {
      AppendRu(terminal, kConnectFailed);
      ReportError(Text(kConnectFailed));
      return;
    }
    list.Connection->DescribeConnection(terminal);
    AddLineTo(terminal, "");
    AddLineTo(terminal, "CONNECTION ----------------");

    if (!ConnectProcedure(true, list.Connection, receiver, terminal)) {
      AppendRu(terminal, kConnectFailed);
      ReportError(DeviceName + ": " + Text(kConnectFailed));
      return;
    }
    AddLineTo(terminal, "CONNECTION OK --------------");
    AddLineTo(terminal, "");
    // The dialogue can succeed without leaving an open connection; the cycle then fails without a
    // disconnect, since connected stays false.
    if (!list.Connection || !list.Connection->IsOpen()) return;
    connected = true;

    std::string frame;
    // The broadcast is only logged: a short write does not fail the cycle, and no reply is read.
    BuildBroadcastRequest(*list.Connection, terminal, frame);
    if (!frame.empty()) {
      LogFrame(true, false, "Broadcast request: ", frame, terminal);
      const int32_t written = list.Connection->Write(frame, terminal);
      AddLineTo(terminal, written == static_cast<int32_t>(frame.size()) ? "Broadcast request OK!"
                                                                        : "Broadcast failure!");
    }
    AddLineTo(terminal, "");
    AddLineTo(terminal, "READING DATA --------------");

    int32_t index = 0;
    bool expectReply = false;
    // Read requests are numbered from 0; the protocol ends the loop with an empty frame for the
    // first index it has nothing for.
    BuildReadRequest(*list.Connection, index, expectReply, terminal, frame);
    while (!frame.empty()) {
      LogFrame(true, false, "Write to device: Index=" + std::to_string(index) + " ", frame,
               terminal);
      const int32_t written = list.Connection->Write(frame, terminal);
      if (written < static_cast<int32_t>(frame.size())) {
        AddLineTo(terminal, "Data write failure: " + std::to_string(written));
        list.Connection->Close(terminal);
        return;
      }
      AddLineTo(terminal, "Data write OK");
      if (expectReply) {
        Pause(list.Stop, ReadDelay);
        std::string reply;
        if (list.Connection->Read(TimeOut, reply, terminal) < 1) {
          list.Connection->Close(terminal);
          AddLineTo(terminal, "Device not responded.");
          return;
        }
        auto logReply = [&] {
          LogFrame(false, false, "Read from device: Length=" + std::to_string(reply.size()) + " ",
                   reply, terminal);
        };
        logReply();
        // Checked before CheckReadReply, so a reply that repeats its request is never parsed as
        // data.
        if (RequestCameBack(list, frame, reply, terminal)) {
          list.Connection->Close(terminal);
          AddLineTo(terminal, InvalidDataLine(index, kReplyLineEcho, reply.size()));
          return;
        }
        // With RereadCount 1, a reply rejected here gets one more Read after ReadDelay; the joined
        // text is checked as a whole, and a second rejection ends the cycle.
        int32_t code = CheckReadReply(*list.Connection, index, reply, receiver, terminal);
        // A rejected reply may still be arriving: read on and check the whole text again.
        for (int32_t tries = 0; code < 0 && tries < RereadCount; ++tries) {
          Pause(list.Stop, ReadDelay);
          std::string more;
          const int32_t got = list.Connection->Read(TimeOut, more, terminal);
          if (got >= 1) {
            reply += more;
            logReply();
            code = CheckReadReply(*list.Connection, index, reply, receiver, terminal);
          } else {
            // An empty read becomes kReplyNotAFrame and a negative read result is kept, so code
            // stays negative for the next try, if any.
            code = got == 0 ? kReplyNotAFrame : got;
          }
        }
        AddLineTo(terminal, "----- End of rereading data. -----");
        if (code < 0) {
          list.Connection->Close(terminal);
          AddLineTo(terminal, InvalidDataLine(index, code, reply.size()));
          return;
        }
      }
      ++index;
      BuildReadRequest(*list.Connection, index, expectReply, terminal, frame);
    }
    AddLineTo(terminal, "READING OK --------------");
    AddLineTo(terminal, "");
    result = true;
  };

  // Runs after body whether it returned or threw; an exception is rethrown afterwards, so the
  // disconnect, timing and link update happen in both cases.
  auto closing = [&] {
    // Disconnects only after a successful connect dialogue on an open connection.
    if (connected && list.Connection) {
      AddLineTo(terminal, "");
      AddLineTo(terminal, "DICSONNECTING -----------");
      DisconnectProcedure(true, list.Connection, receiver, terminal);
    }
    // Whether the connection stays open between cycles is left to the connection object.
    if (list.Connection && list.Connection->IsOpen() && list.Connection->CloseAfterCycle()) {
      list.Connection->Close(terminal);
    }
    // Measured in GetTickCount64 units from the cycle start, disconnect included.
    CycleTime = GetTickCount64() - CycleStart;
    // A cycle the driver's stop cut short says nothing about the device's link.
    if (!list.Stop.Stopped()) UpdateLinkState(result);
    AddLineTo(terminal, ReplaceNumber(result ? "Запрос обработан. Время обработки: %d"
                                             : "Ошибка доступа к устройству. Время обработки: %d",
                                      static_cast<int64_t>(CycleTime)));
    AddLineTo(terminal, "---- END DATA READING.... ----");
  };

  try {
    body();
  } catch (...) {
    closing();
    throw;
  }
  closing();
  return result;
}

bool TDevice::ExecuteCommand(TDeviceList& list, TCommandRecord command, TReceiveVariables& receiver,
                             uint8_t& commandState) {
  // Only the reply-rejection and refusal paths below change this, to kNotSupported; all other
  // failures leave kFailed.
  commandState = command_state::kFailed;
  // A locally handled command returns true without touching the line, the terminal or the link
  // state.
  if (TryLocalCommand(command, receiver)) return true;
  const TPreciseTimers preciseWaits;
  TTerminalDataClass* terminal = CommandTerminal.get();
  bool result = false;
  bool connected = false;
  bool refused = false;

  // A failure here returns before body, so no closing step or link update runs.
  if (!list.Connection) {
    list.Connection = list.NewConnection(*Properties);
    if (!list.Connection) {
      AppendRu(terminal, kCreateFailed);
      return false;
    }
  }

  auto body = [&] {
    if (!MakeConnectionReady(list, RequestTerminal.get(), terminal)) {
      AppendRu(terminal, kCreateFailed);
      return;
    }
    // Setting changes and the connect dialogue are logged to RequestTerminal; commands pass mode
    // false to the connect dialogue, while polling passes true.
    if (!ConnectProcedure(false, list.Connection, receiver, RequestTerminal.get())) return;
    if (!list.Connection || !list.Connection->IsOpen()) return;
    connected = true;

    // Reset before the first Build call, so an earlier command's refusal does not carry over.
    CommandRefused = false;
    int32_t step = 0;
    bool expectReply = false;
    std::string frame;
    BuildCommandRequest(*list.Connection, step, command, receiver, expectReply, terminal, frame);
    while (!frame.empty()) {
      LogFrame(true, true, "Write to device: ", frame, terminal);
      if (list.Connection->Write(frame, terminal) < static_cast<int32_t>(frame.size())) {
        list.Connection->Close(terminal);
        return;
      }
      if (expectReply) {
        std::string reply;
        if (list.Connection->Read(TimeOut, reply, terminal) < 1) {
          list.Connection->Close(terminal);
          return;
        }
        LogFrame(false, true, "Read from device: " + std::to_string(reply.size()) + " ", reply,
                 terminal);
        // On a line known to return its requests, a reply that repeats the write (as a 5 or 6
        // write's answer does) may be the line's echo alone: it confirms nothing.
        if (!list.Connection->Echo() && list.EchoingLines.count(LineName(*Properties)) != 0 &&
            reply.starts_with(frame)) {
          AddLineTo(terminal, EchoHint(LineLabel(*Properties)));
          list.Connection->Close(terminal);
          return;
        }
        // Only a rejected reply marks the command kNotSupported; write and read failures leave
        // kFailed.
        if (CheckCommandReply(*list.Connection, step, command, reply, receiver, terminal) < 0) {
          list.Connection->Close(terminal);
          commandState = command_state::kNotSupported;
          return;
        }
      }
      ++step;
      BuildCommandRequest(*list.Connection, step, command, receiver, expectReply, terminal, frame);
    }
    if (CommandRefused) {
      // The protocol would not build the command: it fails, though the device is reachable.
      refused = true;
      commandState = command_state::kNotSupported;
      return;
    }
    result = true;
  };

  // As in ReadDeviceData, this runs on return and on exception.
  auto closing = [&] {
    if (connected && list.Connection) {
      DisconnectProcedure(true, list.Connection, receiver, terminal);
    }
    // After a command the connection is always closed; the next cycle opens it afresh.
    if (list.Connection && list.Connection->IsOpen()) list.Connection->Close(terminal);
    // A refused command counts as success for link state, so refusals never mark the link lost.
    if (!list.Stop.Stopped()) UpdateLinkState(result || refused);
    AppendRu(terminal,
             result ? "Команда успешно обработана." : "Команда устройством не обработана.");
  };

  try {
    body();
  } catch (...) {
    closing();
    throw;
  }
  closing();
  return result;
}

void TDevice::ExternalRequest(TRemoteClient* /*connection*/, TExternalRequestHeader /*header*/,
                              const std::string& /*message*/, TTerminalDataClass* /*log*/,
                              std::string& answer) {
  // Every external request gets this fixed refusal text in code page 1251.
  answer = Text("Внешний запрос не поддерживается драйвером.");
}

void TDevice::EnabledChanged(bool /*enabled*/, TReceiveVariables& /*receiver*/) {}

bool TDevice::RequestCameBack(TDeviceList& list, const std::string& frame, const std::string& reply,
                              TTerminalDataClass* terminal) {
  // No device's answer to a read begins with that read itself.
  if (frame.empty() || !reply.starts_with(frame)) return false;
  const std::string line = LineName(*Properties);
  const std::string hint = EchoHint(LineLabel(*Properties));
  AddLineTo(terminal, hint);
  // insert(...).second is true only when the line is first added, so the error list gets one entry
  // per line while the terminal gets the hint every time; ExecuteCommand reads the same set.
  if (list.EchoingLines.insert(line).second) ReportError(DeviceName + ": " + hint);
  return true;
}

void TDevice::ReportError(const std::string& text) {
  // Without an error list in the context, the text is dropped.
  if (context_->DriverErrors != nullptr)
    context_->DriverErrors->ReportText(error_code::kGeneral, text);
}

}  // namespace orlimbex
