#include "engine/ThreadsList.h"

#include <chrono>
#include <string_view>
#include <thread>
#include <utility>

#include "base/Cp1251.h"
#include "base/Text.h"
#include "description/XMLDataItem.h"
#include "description/XMLReader.h"
#include "engine/DeviceFactory.h"
#include "engine/DeviceList.h"
#include "kernel/SharedBlock.h"
#include "platform/Clock.h"

namespace orlimbex {

namespace {

// Request header layout (little-endian, packed); bytes not named here travel back unchanged.
constexpr std::size_t kHeaderSize = 311;
constexpr std::size_t kSegmentName = 10;  // length byte + up to 255 characters
constexpr std::size_t kSegmentNameSize = 256;
constexpr std::size_t kDeviceAddress = 266;
constexpr std::size_t kRequestKind = 270;
constexpr std::size_t kResultCode = 274;
constexpr std::size_t kResultSubCode = 278;
constexpr std::size_t kReplyFlag = 286;
constexpr std::size_t kReplyTime = 295;
constexpr std::size_t kBodyLength = 303;
static_assert(sizeof(TExternalRequestHeader::Bytes) == kHeaderSize);

constexpr int32_t kRequestKindTQL = 1;
// The driver information record keeps at most this many characters of the description.
constexpr std::size_t kDescriptionMax = 100;

constexpr uint64_t kStopPollMs = 10;
// A wait that ends only with the loop.
constexpr uint64_t kUntilTheLoopEnds = UINT64_MAX;

// Texts are written in UTF-8 here and kept in code page 1251.
std::string Ru(const char* utf8) {
  return Cp1251FromUtf8(utf8);
}

TSharedBlock Fields(TExternalRequestHeader& header) {
  return TSharedBlock(header.Bytes.data(), header.Bytes.size());
}

void MarkReply(TExternalRequestHeader& header, int32_t code, int32_t subCode) {
  const TSharedBlock fields = Fields(header);
  fields.WriteByte(kReplyFlag, 1);
  fields.WriteDouble(kReplyTime, NowAsDays());
  fields.WriteInt32(kResultCode, code);
  fields.WriteInt32(kResultSubCode, subCode);
}

// Waits while the thread's loop runs, at most `limitMs` from now, calling `pump` meanwhile.
void WaitForLoopEnd(const TDeviceThread& thread, const std::function<void()>& pump,
                    uint64_t limitMs) {
  const uint64_t start = GetTickCount64();
  while (thread.Running && GetTickCount64() - start < limitMs) {
    if (pump) pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
  }
}

}  // namespace

TThreadsList::TThreadsList(TDeviceFactory& factory, const TDriverContext& context,
                           std::string serviceDescription)
    : factory_(factory), context_(context), serviceDescription_(std::move(serviceDescription)) {
  if (serviceDescription_.size() > kDescriptionMax) serviceDescription_.resize(kDescriptionMax);
}

TThreadsList::~TThreadsList() {
  // The base destructor can no longer reach FreeItem below.
  FreeAll();
}

void TThreadsList::FreeItem(void* item) {
  std::unique_ptr<TThreadRecord> record(static_cast<TThreadRecord*>(item));
  if (record == nullptr || record->Thread == nullptr) return;
  if (!record->Thread->Terminated()) record->Thread->Terminate();
  // Its devices go with it, so the loop must have ended. A loop caught in a step that nothing
  // interrupts is waited for, its calls still served, for as long as the process's stop allows;
  // the destructor then joins a thread that is done.
  WaitForLoopEnd(*record->Thread, pump_, kUntilTheLoopEnds);
}

TDeviceThread* TThreadsList::Thread(int32_t index) const {
  const auto* record = static_cast<const TThreadRecord*>(At(index));
  return record != nullptr ? record->Thread.get() : nullptr;
}

void TThreadsList::BuildThreads(const TDeviceList* source, bool threadOnPort) {
  // Each thread takes its devices out of the work list, so the master list stays untouched.
  std::unique_ptr<TDeviceList> work = factory_.CreateDeviceList(context_.Intercom);
  work->AssignDevices(source);
  while (work->GetCount() > 0) {
    const int32_t before = work->GetCount();
    auto record = std::make_unique<TThreadRecord>();
    record->Thread = std::make_unique<TDeviceThread>(work.get(), threadOnPort, factory_, context_);
    Insert(record.release());
    // A thread that took nothing would otherwise be built again and again.
    if (work->GetCount() >= before) break;
  }
}

void TThreadsList::StartAll() {
  for (int32_t i = 0; i < GetCount(); ++i) {
    TDeviceThread* thread = Thread(i);
    if (thread != nullptr) thread->Start();
  }
  Started = true;
}

void TThreadsList::StopAll(const std::function<void()>& pump) {
  const std::function<void()>& serve = pump ? pump : pump_;
  for (int32_t i = 0; i < GetCount(); ++i) {
    TDeviceThread* thread = Thread(i);
    if (thread == nullptr) continue;
    thread->Terminate();
    // One still running after the wait is left to finish on its own.
    WaitForLoopEnd(*thread, serve, kStopWaitMs);
  }
  Started = false;
}

void TThreadsList::SendReply(TRemoteClient* connection, TExternalRequestHeader header,
                             const std::string& body, std::string& answer) {
  answer = Ru("Соединение с удаленным клиентом разорвано.");
  if (connection == nullptr || !connection->Connected()) return;
  Fields(header).WriteUInt32(kBodyLength, static_cast<uint32_t>(body.size()));
  const std::string_view headerBytes(reinterpret_cast<const char*>(header.Bytes.data()),
                                     header.Bytes.size());
  bool sent = false;
  try {
    sent = connection->Send(headerBytes) && connection->Send(body);
  } catch (...) {
    // A client connection may signal a broken socket by throwing; the caller only gets text.
    sent = false;
  }
  answer = sent ? std::string() : Ru("Ошибка записи в TCP/IP сокет.");
}

void TThreadsList::ProcessTQLRequest(TRemoteClient* connection, TExternalRequestHeader header,
                                     const std::string& message, TTerminalDataClass* log,
                                     std::string& answer) {
  AddLineTo(log, Ru("   DEVICE::Обработка запроса к устройству..."));
  answer = "   DEVICE::Request data error!";

  // Runs the request to its reply (or to none); the closing log line follows in every case.
  const auto serve = [&] {
    const TSharedBlock fields = Fields(header);
    if (fields.ReadInt32(kRequestKind) != kRequestKindTQL) {
      answer.clear();
      return;
    }
    const uint64_t length = fields.ReadUInt32(kBodyLength);
    if (length == 0 || message.size() != length + kHeaderSize) return;

    const std::string body = TrimText(std::string_view(message).substr(kHeaderSize));
    AddLineTo(log, "TQL Request:");
    AddLineTo(log, body);

    TXMLElementCutter cutter(body);
    TXMLDataItem root;
    // An empty cut parses as a nameless item, which the name test refuses.
    if (!root.SetXML(cutter.Next()) || root.Name != "TQL" || !cutter.Rest().empty()) {
      MarkReply(header, -1, -3);
      SendReply(connection, header, "<TQL Message=\"Invalid TQL header!\"/></TQL>", answer);
      AddLineTo(log, "Invalid TQL Request.");
      return;
    }

    std::string reply = "<TQL>\r\n";
    TXMLElementCutter commands(root.Text);
    for (std::string element = commands.Next(); !element.empty(); element = commands.Next()) {
      TXMLDataItem command;
      if (!command.SetXML(element)) {
        reply += "<ERROR Message=\"Invalid expression\"/>\r\n";
        break;
      }
      if (UpperCaseAscii(command.Name) == "GET_SERVICE_NAME") {
        reply += "<GET_SERVICE_NAME name=\"" + serviceDescription_ + "\"/>\r\n";
      } else {
        reply += "<ERROR Message=\"Unknoun command!\"/>\r\n";
      }
    }
    if (!commands.Rest().empty()) reply += "<ERROR Message=\"Invalid expression!\"/>\r\n";
    reply += "</TQL>\r\n";

    MarkReply(header, 0, 0);
    SendReply(connection, header, reply, answer);
  };
  serve();

  AddLineTo(log, Ru("   DEVICE::Окончание обработки запроса к устройству."));
}

void TThreadsList::DoExternalRequest(TRemoteClient* connection, TExternalRequestHeader header,
                                     const std::string& message, TTerminalDataClass* log,
                                     std::string& answer) {
  answer = Ru("THREADS_LIST::") + Ru("Устройство не найдено или недоступно.");

  const TSharedBlock fields = Fields(header);
  const std::string prefix = fields.ReadShortText(kSegmentName, kSegmentNameSize);
  const int32_t address = fields.ReadInt32(kDeviceAddress);
  if (prefix.empty() || address < 1) {
    ProcessTQLRequest(connection, header, message, log, answer);
    return;
  }

  TDeviceThread* owner = nullptr;
  TDevice* device = nullptr;
  for (int32_t i = 0; i < GetCount() && device == nullptr; ++i) {
    owner = Thread(i);
    if (owner != nullptr) device = owner->FindByRoutingAddress(prefix, address);
  }
  if (device == nullptr) {
    AddLineTo(log, "THREADS_LIST:: Device not found or locked.");
    return;
  }

  // Enabled and the block tag index belong to the polling thread while it runs, so they are
  // looked at only once it idles; a busy thread gets the lock error whatever the device's state.
  if (!owner->PausedAck) {
    answer = Ru("THREADS_LIST::") + Ru("Ошибка блокировки потока запрашиваемого устройства.");
    return;
  }
  owner->ApplyBlockTag(*device);
  if (!device->Enabled) return;

  AddLineTo(log, "THREADS_LIST:: Device found: " + device->DeviceName);
  device->ExternalRequest(connection, header, message, log, answer);
  AddLineTo(log, "THREADS_LIST:: DoExternalRequest finished.");
}

}  // namespace orlimbex
