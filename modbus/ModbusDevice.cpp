/*
 * Turns the requests of a device description into Modbus-ASCII read frames and checks each reply
 * against the request it answers. The reply's data bytes are decoded item by item, with an
 * optional expression per item and subitem, into a scratch list that reaches the caller's receiver
 * only when the whole reply decoded. Commands go step by step: BuildCommandRequest picks the
 * command by the record's tag address and stores the step's frame and sleep in PendingFrame and
 * PendingSleep. CheckCommandReply then reads both, so it must follow the BuildCommandRequest of
 * the same step. Disabling the device re-queues its tags' stored values.
 */
#include "modbus/ModbusDevice.h"

#include <bit>
#include <limits>
#include <optional>
#include <string_view>

#include "base/Cp1251.h"
#include "base/NumberFormat.h"
#include "base/Text.h"
#include "description/DataTypes.h"
#include "description/EDDV3File.h"
#include "eval/Evaluation.h"
#include "kernel/VariableIndex.h"
#include "modbus/ModbusFrame.h"
#include "modbus/ModbusProperty.h"
#include "transport/QuorvantisConnection.h"

namespace orlimbex {

namespace {

// Converted by Cp1251FromUtf8 once, on the first call, and kept for the life of the process.
const std::string& NoDescriptionText() {
  static const std::string text = Cp1251FromUtf8("Список запросов к устройству не определен!");
  return text;
}

// Reads the data bytes of a reply in order.
class TByteReader {
 public:
  // The reader only views the bytes, so the string passed in must outlive it.
  explicit TByteReader(std::string_view data) : data_(data) {}

  // Each call consumes one byte. Past the end it answers nullopt and the position stays where it
  // is.
  std::optional<uint8_t> Byte() {
    if (position_ >= data_.size()) return std::nullopt;
    return static_cast<uint8_t>(data_[position_++]);
  }

  // High byte first. A word whose low byte is missing still counts as read, with that byte
  // as 0: the reply is short either way, and the next item then stops on the read error.
  std::optional<uint16_t> Word() {
    const std::optional<uint8_t> high = Byte();
    if (!high) return std::nullopt;
    const uint8_t low = Byte().value_or(0);
    return static_cast<uint16_t>((*high << 8) | low);
  }

 private:
  std::string_view data_;
  std::size_t position_ = 0;
};

// Used for the bit expansion of bit-string and alarm-code items. Every type other than the four 8-
// and 16-bit ones counts as 32, floats included.
int BitWidth(uint8_t type) {
  if (type == kTypeByte || type == kTypeShortInt) return 8;
  if (type == kTypeSmallInt || type == kTypeWord) return 16;
  return 32;
}

// The swapped long types share the text of their plain form, and every other type falls to the
// btSingle text.
const char* ReadErrorText(uint8_t type) {
  switch (type) {
    case kTypeByte:
      return "DecodeReceivedData: btByte Read buffer error.";
    case kTypeShortInt:
      return "DecodeReceivedData: btShortInt Read buffer error.";
    case kTypeSmallInt:
      return "DecodeReceivedData: btSmallInt Read buffer error.";
    case kTypeWord:
      return "DecodeReceivedData: btWord Read buffer error.";
    case kTypeLongInt:
    case kTypeLongIntSwap:
      return "DecodeReceivedData: btLongInt Read buffer error.";
    case kTypeLongWord:
    case kTypeLongWordSwap:
      return "DecodeReceivedData: btLongWord Read buffer error.";
    default:
      return "DecodeReceivedData: btSingle Read buffer error.";
  }
}

// Value: a number was read; OutOfData: the reply ran short; Undefined: the type is outside the
// readable range.
enum class TReadOutcome { Value, OutOfData, Undefined };

// The raw value of one item of type 1 to 10, taken from the reader.
TReadOutcome ReadRaw(uint8_t type, TByteReader& reader, double& value) {
  if (type == kTypeByte || type == kTypeShortInt) {
    const std::optional<uint8_t> byte = reader.Byte();
    if (!byte) return TReadOutcome::OutOfData;
    value = type == kTypeByte ? *byte : static_cast<int8_t>(*byte);
    return TReadOutcome::Value;
  }
  if (type == kTypeSmallInt || type == kTypeWord) {
    const std::optional<uint16_t> word = reader.Word();
    if (!word) return TReadOutcome::OutOfData;
    value = type == kTypeWord ? *word : static_cast<int16_t>(*word);
    return TReadOutcome::Value;
  }
  // Any type outside kTypeLongInt .. kTypeSingleSwap, once the 8- and 16-bit ones are handled, is
  // not decoded.
  if (type < kTypeLongInt || type > kTypeSingleSwap) return TReadOutcome::Undefined;
  const std::optional<uint16_t> first = reader.Word();
  if (!first) return TReadOutcome::OutOfData;
  const std::optional<uint16_t> second = reader.Word();
  if (!second) return TReadOutcome::OutOfData;
  // For the integers the Swap form puts the low word first, but for floats it is plain kTypeSingle
  // that does. Example: the words 0x0000 0x3F80 as kTypeSingle give bits 0x3F800000, which is 1.0.
  const bool lowWordFirst =
      type == kTypeLongIntSwap || type == kTypeLongWordSwap || type == kTypeSingle;
  const uint32_t high = lowWordFirst ? *second : *first;
  const uint32_t low = lowWordFirst ? *first : *second;
  const uint32_t bits = (high << 16) | low;
  if (type == kTypeSingle || type == kTypeSingleSwap) {
    value = std::bit_cast<float>(bits);
  } else if (type == kTypeLongInt || type == kTypeLongIntSwap) {
    // The bits are reinterpreted as signed: 0xFFFFFFFF becomes -1 here and 4294967295 as a
    // LongWord.
    value = static_cast<int32_t>(bits);
  } else {
    value = bits;
  }
  return TReadOutcome::Value;
}

// The value in the range of the entry's type; false when it has no integer form of the width
// the type needs.
bool ConvertToType(uint8_t type, double& value) {
  switch (type) {
    case kTypeByte:
    case kTypeShortInt:
    case kTypeSmallInt:
    case kTypeWord:
    case kTypeLongInt:
    case kTypeLongIntSwap: {
      const std::optional<int32_t> whole = RoundToInt32(value);
      if (!whole) return false;
      if (type == kTypeByte) {
        value = static_cast<uint8_t>(*whole);
      } else if (type == kTypeShortInt) {
        value = static_cast<int8_t>(static_cast<uint8_t>(*whole));
      } else if (type == kTypeSmallInt) {
        value = static_cast<int16_t>(static_cast<uint16_t>(*whole));
      } else if (type == kTypeWord) {
        value = static_cast<uint16_t>(*whole);
      } else {
        value = *whole;
      }
      return true;
    }
    case kTypeLongWord:
    case kTypeLongWordSwap: {
      const std::optional<int64_t> whole = RoundToInt64(value);
      if (!whole) return false;
      value = static_cast<uint32_t>(*whole);
      return true;
    }
    default:
      return true;  // floats stay floats, an untyped subitem keeps its value
  }
}

// Kernel values are 32-bit floats; a double beyond their range becomes an infinity rather
// than an undefined conversion.
float ToFloat(double value) {
  // NaN fails both comparisons and is cast through unchanged.
  constexpr double kMax = std::numeric_limits<float>::max();
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// Every decoding failure returns this code, which is the same one the frame check uses for text
// that is not a frame, so the code alone does not tell them apart.
constexpr int32_t kDecodeFailed = kReplyNotAFrame;

// The terminal's line for a reply that answers another request than the one sent.
std::string MismatchLine(const std::string& what) {
  return "Reply does not answer the request: " + what;
}

}  // namespace

TModbus_Device::TModbus_Device(const TDriverContext* context) : TDevice(context) {}

// isWrite and isCommand are ignored, so every frame is logged the same way. Only a CR followed by
// LF is shown as "(CRLF)"; a lone CR or LF is copied as it is.
void TModbus_Device::LogFrame(bool, bool, const std::string& prefix, const std::string& frame,
                              TTerminalDataClass* log) {
  if (log == nullptr) return;
  std::string text = prefix;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (frame[i] == '\r' && i + 1 < frame.size() && frame[i + 1] == '\n') {
      text += "(CRLF)";
      ++i;
    } else {
      text += frame[i];
    }
  }
  log->AddLine(text);
}

std::unique_ptr<TDevicePropertyList> TModbus_Device::CreatePropertyList() {
  auto properties = std::make_unique<TModbus_Property>(
      Context() != nullptr ? Context()->DeviceDescriptionFile : nullptr);
  properties->SetDefaults();
  return properties;
}

// The base runs first so that Properties is in place. "default" is passed to GetValue as the
// fallback name, and RereadCount is then forced to 1 whatever the base set.
void TModbus_Device::ApplyProperties() {
  TDevice::ApplyProperties();
  if (Properties == nullptr) return;
  DescriptionName = Properties->GetValue("RequestType", "default");
  RereadCount = 1;
}

// The lookup runs on every call, so a new DescriptionName takes effect at the next frame. With no
// file the answer is a silent null.
const TDeviceDescription* TModbus_Device::FindDescription(TTerminalDataClass* log) const {
  const TEDDV3File* file = Context() != nullptr ? Context()->DeviceDescriptionFile : nullptr;
  if (file == nullptr) return nullptr;
  const TDeviceDescription* description = file->FindDevice(DescriptionName);
  if (description == nullptr) AddLineTo(log, NoDescriptionText());
  return description;
}

// A negative index leaves an empty frame with no reply expected. Once a description is found,
// expectReply stays true even when the frame ends up empty.
void TModbus_Device::BuildReadRequest(TQuorvantisConnection&, int32_t index, bool& expectReply,
                                      TTerminalDataClass* log, std::string& frame) {
  frame.clear();
  expectReply = false;
  if (index < 0) return;
  try {
    const TDeviceDescription* description = FindDescription(log);
    if (description == nullptr) return;
    expectReply = true;
    const TDeviceRequest* request = description->Requests.Request(index);
    if (request == nullptr) return;  // past the last request: the polling pass is complete
    // Address and Size are written as 16-bit words, and the function as one byte.
    frame = BuildReadFrame(DeviceAddress, request->Function, request->Address, request->Size);
  } catch (...) {
    AddFaultLine(log, "BuildReadRequest");
    frame.clear();
  }
}

int32_t TModbus_Device::CheckReadReply(TQuorvantisConnection&, int32_t index,
                                       const std::string& reply, TReceiveVariables& receiver,
                                       TTerminalDataClass* log) {
  if (index < 0) return kReplyInternalFailure;
  try {
    const TDeviceDescription* description = FindDescription(log);
    if (description == nullptr) return kReplyInternalFailure;
    const TDeviceRequest* request = description->Requests.Request(index);
    if (request == nullptr) return kReplyInternalFailure;
    // The same narrowing as in the frame builder, so the reply is checked against the values that
    // actually went out.
    const TModbusRequest asked{static_cast<uint8_t>(request->Function),
                               static_cast<uint16_t>(request->Address),
                               static_cast<uint16_t>(request->Size)};
    std::string data;
    std::string mismatch;
    const int32_t code = ::orlimbex::CheckReadReply(reply, asked, DeviceAddress, data, &mismatch);
    // Only a mismatch gets a log line here; other rejections just return their code.
    if (code == kReplyMismatch) AddLineTo(log, MismatchLine(mismatch));
    if (code != kReplyAccepted) return code;
    // The reply's values reach the kernel all or none: a decoding that stops half-way, and the
    // re-read that decodes the grown reply again, must leave nothing behind.
    TReceiveVariables decoded;
    const int32_t decodedCode = DecodeReceivedData(*request, data, decoded, log);
    // The values reach the receiver only on kReplyAccepted; on any other code the scratch list is
    // dropped.
    if (decodedCode == kReplyAccepted) receiver.TakeAll(decoded);
    return decodedCode;
  } catch (...) {
    AddFaultLine(log, "CheckReadReply");
    return kReplyInternalFailure;
  }
}

// The routing prefix is the domain, and the string address is empty. Out-of-range doubles arrive
// as infinities.
void TModbus_Device::QueueValue(TReceiveVariables& receiver, int32_t address, double value) const {
  AddValue(receiver, RoutingPrefix, DeviceAddress, ToFloat(value), std::string(), address);
}

// Items are read in order from one reader, so each item's position in the reply follows from the
// types of the items before it. The data block and an empty buffer are checked first, without
// reading anything.
int32_t TModbus_Device::DecodeReceivedData(const TDeviceRequest& request, const std::string& data,
                                           TReceiveVariables& receiver, TTerminalDataClass* log) {
  if (request.DataBlock == nullptr) {
    AddLineTo(log, "DecodeReceivedData: Undefinite data block.");
    return kDecodeFailed;
  }
  if (data.empty()) {
    AddLineTo(log, "DecodeReceivedData: Data buffer is empty.");
    return kDecodeFailed;
  }
  try {
    TEvaluation evaluation;
    TByteReader reader(data);
    for (int32_t i = 0; i < request.DataBlock->GetCount(); ++i) {
      const TDataBlockItem* item = request.DataBlock->Item(i);
      // An item of kTypeNone stops decoding without a log line.
      if (item->ItemType == kTypeNone) return kDecodeFailed;
      double raw = 0;
      switch (ReadRaw(item->ItemType, reader, raw)) {
        case TReadOutcome::OutOfData:
          AddLineTo(log, ReadErrorText(item->ItemType));
          return kDecodeFailed;
        case TReadOutcome::Undefined:
          AddLineTo(log, "DecodeReceivedData: Value is not defined.");
          return kDecodeFailed;
        case TReadOutcome::Value:
          break;
      }
      // The width comes from the item's type and is shared by its subitems. A subitem's bit
      // expansion therefore follows the item's read width, not the subitem's own type.
      const int width = BitWidth(item->ItemType);
      // The item and each subitem start again from the raw value.
      for (const TDataBlockItem* entry = item; entry != nullptr; entry = entry->NextSubItem.get()) {
        double value = raw;
        const std::string expression = TrimText(entry->Expression);
        if (!expression.empty()) {
          std::string error;
          TValue result;
          try {
            // The value placeholder in the expression is replaced by FormatGeneral15 of the value.
            result = evaluation.Evaluation(
                ReplaceValuePlaceholder(expression, FormatGeneral15(value)), error);
          } catch (...) {
            AddLineTo(log, "Expression error: " + expression);
            return kDecodeFailed;
          }
          // An error text or a null result skips only this entry: nothing is queued for it, and
          // the following subitems still run.
          if (!error.empty() || result.IsNull()) {
            AddLineTo(log, "Decoding error(" + expression + "): " + error);
            continue;
          }
          value = result.AsDouble();
        }
        // Conversion uses the entry's own type, so a subitem can reinterpret the same raw value.
        if (!ConvertToType(entry->ItemType, value)) {
          AddLineTo(log, "DecodeReceivedData: General exception.");
          return kDecodeFailed;
        }
        // Entries with a negative tag address are still converted, so a conversion failure stops
        // the whole decode even though nothing would be queued.
        if (entry->QVAddress < 0) continue;
        // A ProcKind other than value, bit string or alarm code queues nothing.
        if (entry->ProcKind == kProcValue) {
          QueueValue(receiver, entry->QVAddress, value);
        } else if (entry->ProcKind == kProcBitString || entry->ProcKind == kProcAlarmCode) {
          const std::optional<int64_t> bits = RoundToInt64(value);
          if (!bits) {
            AddLineTo(log, "DecodeReceivedData: General exception.");
            return kDecodeFailed;
          }
          // Example: an alarm code at address 7 with a 16-bit item sends its bits to 700 .. 715,
          // while a bit string at 7 with an 8-bit item uses 7 .. 14. Bits go lowest first, each
          // queued as 0 or 1.
          const int64_t base = entry->ProcKind == kProcBitString
                                   ? static_cast<int64_t>(entry->QVAddress)
                                   : static_cast<int64_t>(entry->QVAddress) * 100;
          for (int n = 0; n < width; ++n) {
            // Tag addresses past the 32-bit range cannot exist; those bits are dropped.
            const int64_t address = base + n;
            if (address > std::numeric_limits<int32_t>::max()) continue;
            QueueValue(receiver, static_cast<int32_t>(address), (*bits >> n) & 1);
          }
        }
      }
    }
    return kReplyAccepted;
  } catch (...) {
    AddLineTo(log, "DecodeReceivedData: General exception.");
    return kDecodeFailed;
  }
}

std::string TModbus_Device::BuildWriteFrame(const TCommandRecord& command,
                                            const TCommandActionItem& action,
                                            TTerminalDataClass* log) {
  // This repeats the frame builder's function check so that the operator gets a log line for it.
  if (action.Function != 5 && action.Function != 6 && action.Function != 16) {
    AddLineTo(log, "ERROR::Unsupported MODBUS function! (" + std::to_string(action.Function) + ")");
    return {};
  }
  double value = command.Value();
  const std::string expression = TrimText(action.Expression);
  if (!expression.empty()) {
    TEvaluation evaluation;
    std::string error;
    // Evaluation itself runs outside the try. An exception it throws reaches BuildCommandRequest's
    // catch-all, which also refuses the command.
    const TValue result =
        evaluation.Evaluation(ReplaceValuePlaceholder(expression, FormatGeneral8(value)), error);
    try {
      if (!error.empty()) throw TEvaluationError(error);
      value = result.AsDouble();
    } catch (const TEvaluationError& failure) {
      // A lone ":" would still go out on the bus; nothing is sent instead.
      AddLineTo(log, std::string("EXPRESSION ERROR::") + failure.what());
      return {};
    }
  }
  std::string frame;
  // Any result other than Built or ValueOutOfRange gives an empty frame without a log line.
  switch (
      ::orlimbex::BuildWriteFrame(DeviceAddress, action.Function, action.Address, value, frame)) {
    case TWriteFrameResult::Built:
      return frame;
    case TWriteFrameResult::ValueOutOfRange:
      // The frame stops before the value, without LRC and line end: never sent.
      AddLineTo(log, "ERROR::Value out of range! (" + FormatGeneral15(value) + ")");
      return {};
    default:
      return {};
  }
}

void TModbus_Device::BuildCommandRequest(TQuorvantisConnection&, int32_t step,
                                         const TCommandRecord& command, TReceiveVariables&,
                                         bool& expectReply, TTerminalDataClass* log,
                                         std::string& frame) {
  // PendingFrame and PendingSleep are cleared first, so a frame or sleep left from an earlier step
  // can never confirm or delay this one.
  frame.clear();
  PendingFrame.clear();
  PendingSleep = 0;
  // A reply is always expected, even when the frame ends up empty.
  expectReply = true;
  try {
    // A negative step refuses the command, the same as a missing description.
    const TDeviceDescription* description = step >= 0 ? FindDescription(log) : nullptr;
    if (description == nullptr) {
      CommandRefused = true;
      return;
    }
    // Only the first step logs the command record.
    if (step == 0) {
      AddLineTo(log, "Tag ID=" + std::to_string(command.TagId()));
      AddLineTo(log, "Domen=" + command.Domain());
      AddLineTo(log, "Device=" + std::to_string(command.Device()));
      AddLineTo(log, "Tag Address=" + std::to_string(command.TagAddress()));
      AddLineTo(log, "Tag String Address=" + command.TagStringAddress());
      AddLineTo(log, "Tag Value=" + FormatGeneral8(command.Value()));
    }
    const TDeviceCommand* deviceCommand = description->Commands.FindCommand(command.TagAddress());
    if (deviceCommand == nullptr) {
      AddLineTo(log, "ERROR:Command not supported!");
      CommandRefused = true;
      return;
    }
    const TCommandActionItem* action = deviceCommand->Actions.Action(step);
    // CommandRefused is left untouched here, so the end of the actions reads as completion, not
    // refusal.
    if (action == nullptr) return;  // every action done: the command is complete
    frame = BuildWriteFrame(command, *action, log);
    // Stored even when empty. An empty PendingFrame makes ParseRequestFrame fail, so
    // CheckCommandReply then returns kReplyInternalFailure.
    PendingFrame = frame;
    if (frame.empty()) {
      CommandRefused = true;
      return;
    }
    // A sleep is kept only for a frame that was built.
    PendingSleep = action->Sleep;
  } catch (...) {
    AddFaultLine(log, "BuildCommandRequest");
    frame.clear();
    PendingSleep = 0;
    CommandRefused = true;
  }
}

// The frame that was sent is parsed back into function and words, so the reply's echo is compared
// with exactly what went onto the bus.
int32_t TModbus_Device::CheckCommandReply(TQuorvantisConnection& connection, int32_t,
                                          const TCommandRecord&, const std::string& reply,
                                          TReceiveVariables&, TTerminalDataClass* log) {
  std::string mismatch;
  TModbusRequest asked;
  // A step without a frame of its own to answer cannot be confirmed by any reply.
  const int32_t code = ParseRequestFrame(PendingFrame, asked)
                           ? CheckWriteReply(reply, asked, DeviceAddress, &mismatch)
                           : kReplyInternalFailure;
  if (code == kReplyMismatch) AddLineTo(log, MismatchLine(mismatch));
  // The device's time to act on the write; the driver's stop does not wait for it.
  if (code == kReplyAccepted && PendingSleep > 0) connection.StopToken().Sleep(PendingSleep);
  // Cleared whatever the outcome, so a repeated check of the same step does not pause a second
  // time.
  PendingSleep = 0;
  return code;
}

// Enabling does nothing. Disabling queues the stored values of every device tag except those at
// address 0.
void TModbus_Device::EnabledChanged(bool enabled, TReceiveVariables& receiver) {
  if (enabled) return;
  try {
    if (Context() != nullptr && Context()->VariableIndex != nullptr) {
      Context()->VariableIndex->CollectDeviceTags(receiver, RoutingPrefix, DeviceAddress, 0);
    }
  } catch (...) {
    AddFaultLine(RequestTerminal.get(), "EnabledChanged");
  }
  // A device switched off by its block tag must not show as lost.
  UpdateLinkState(true);
}

}  // namespace orlimbex
