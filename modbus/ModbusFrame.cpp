/*
 * Builds and checks Modbus-ASCII frames: a ":" followed by hex pairs, then an LRC byte and CRLF.
 * HexReader is shared by ExtractHexByte, HexToBinary and CalcLRC, so all three consume hex text
 * the same way. SplitReply checks a frame's shape and LRC and splits it into address, function and
 * payload. CheckAnswerHead then matches these against a TModbusRequest, which ParseRequestFrame
 * can recover from a frame that was sent. The read and write checks go on to match byte counts or
 * echoed words. Allocation failures become kReplyInternalFailure, and the two overloads without a
 * request check only address and exception.
 */
#include "modbus/ModbusFrame.h"

#include <new>

#include "base/NumberFormat.h"
#include "base/Text.h"

namespace orlimbex {

namespace {

// Answers -1 for any character that is not a hex digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Walks a text the way repeated ExtractHexByte calls consume it, without moving the text:
// two characters at a time, blanks and control characters trimmed after each step.
class HexReader {
 public:
  explicit HexReader(std::string_view text) : text_(text) {}

  bool AtEnd() const { return position_ >= end_; }

  // A step takes two characters, or one at the very end. A non-hex character makes the whole byte
  // 0 yet still consumes both: "1G" reads 0, while a trailing lone "A" reads 10. Blanks are
  // trimmed only after a step, so leading blanks before the first pair are read as digits.
  uint8_t Next() {
    const std::size_t length = end_ - position_ >= 2 ? 2 : end_ - position_;
    int value = 0;
    for (std::size_t i = 0; i < length; ++i) {
      const int digit = HexDigit(text_[position_ + i]);
      if (digit < 0) {
        value = 0;
        break;
      }
      value = value * 16 + digit;
    }
    position_ += length;
    while (end_ > position_ && static_cast<unsigned char>(text_[end_ - 1]) <= 32)
      --end_;
    while (position_ < end_ && static_cast<unsigned char>(text_[position_]) <= 32)
      ++position_;
    return static_cast<uint8_t>(value);
  }

  std::string_view Rest() const { return text_.substr(position_, end_ - position_); }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  // This relies on text_ being declared above it, since members initialize in declaration order.
  std::size_t end_ = text_.size();
};

// Address and function are cut to one byte each.
std::string FrameStart(int32_t deviceAddress, uint16_t function) {
  return ":" + ByteToHex(static_cast<uint8_t>(deviceAddress)) +
         ByteToHex(static_cast<uint8_t>(function));
}

// The LRC covers everything built so far, and CalcLRC skips the leading ":".
void FinishFrame(std::string& frame) {
  frame += ByteToHex(CalcLRC(frame));
  frame += "\r\n";
}

// Set in the function byte of an exception reply.
constexpr uint8_t kExceptionFlag = 0x80;

// A reply frame taken apart after its shape and LRC were found right: its address and function
// bytes and the bytes after them (the payload).
struct TReplyParts {
  uint8_t Address = 0;
  uint8_t Function = 0;
  std::string Payload;
};

// Steps shared by every reply check: ":" first, at least three characters, the LRC.
int32_t SplitReply(std::string_view reply, TReplyParts& parts) {
  const std::string text = TrimText(reply);
  if (text.size() < 3 || text[0] != ':') return kReplyNotAFrame;
  const std::string_view body = std::string_view(text).substr(0, text.size() - 2);
  std::string check = text.substr(text.size() - 2);
  if (CalcLRC(body) != ExtractHexByte(check)) return kReplyLrcMismatch;
  std::string bytes = HexToBinary(std::string(body.substr(1)));
  // Bytes a short frame lacks read as 0, as the hex helpers read what is not there.
  parts.Address = bytes.size() > 0 ? static_cast<uint8_t>(bytes[0]) : 0;
  parts.Function = bytes.size() > 1 ? static_cast<uint8_t>(bytes[1]) : 0;
  parts.Payload = bytes.size() > 2 ? bytes.substr(2) : std::string();
  return kReplyAccepted;
}

// The checks without a request; on success `rest` is the payload after a read's byte count.
int32_t CheckReplyHead(std::string_view reply, int32_t deviceAddress, std::string* rest) {
  TReplyParts parts;
  const int32_t code = SplitReply(reply, parts);
  if (code != kReplyAccepted) return code;
  if (parts.Address != deviceAddress) return kReplyWrongAddress;
  // Any function byte above 0x80 counts as an exception reply.
  if (parts.Function > kExceptionFlag) return kReplyException;
  // The first payload byte, the byte count, is skipped without being checked.
  if (rest != nullptr) *rest = parts.Payload.size() > 1 ? parts.Payload.substr(1) : std::string();
  return kReplyAccepted;
}

int32_t Mismatch(std::string* mismatch, const std::string& what) {
  if (mismatch != nullptr) *mismatch = what;
  return kReplyMismatch;
}

std::string Expected(const char* field, unsigned got, unsigned expected) {
  return std::string(field) + " " + std::to_string(got) + ", expected " + std::to_string(expected);
}

// The caller must make sure two bytes exist at offset.
uint16_t WordAt(std::string_view bytes, std::size_t offset) {
  return static_cast<uint16_t>((static_cast<uint8_t>(bytes[offset]) << 8) |
                               static_cast<uint8_t>(bytes[offset + 1]));
}

// Address and function: the request's function, or its exception form with one exception code.
int32_t CheckAnswerHead(const TReplyParts& parts, const TModbusRequest& request,
                        int32_t deviceAddress, std::string* mismatch) {
  if (parts.Address != deviceAddress) return kReplyWrongAddress;
  if (parts.Function == request.Function) return kReplyAccepted;
  if (request.Function < kExceptionFlag && parts.Function == (request.Function | kExceptionFlag)) {
    if (parts.Payload.size() == 1) return kReplyException;
    return Mismatch(mismatch, "exception reply with " + std::to_string(parts.Payload.size()) +
                                  " data bytes, expected 1");
  }
  return Mismatch(mismatch, Expected("function", parts.Function, request.Function));
}

bool ReadsBits(uint8_t function) {
  return function == 1 || function == 2;
}

bool ReadsRegisters(uint8_t function) {
  return function == 3 || function == 4;
}

bool EchoesRequest(uint8_t function) {
  return function == 5 || function == 6 || function == 15 || function == 16;
}

// The byte count a read reply must announce. A function whose reply layout the driver does not
// know can only be held to its own count: the bytes it carries.
std::size_t ExpectedByteCount(const TModbusRequest& request, std::size_t carried) {
  if (ReadsBits(request.Function)) return (static_cast<std::size_t>(request.Second) + 7) / 8;
  if (ReadsRegisters(request.Function)) return 2 * static_cast<std::size_t>(request.Second);
  return carried;
}

}  // namespace

std::string ByteToHex(uint8_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

std::string WordToHex(uint16_t value) {
  return ByteToHex(static_cast<uint8_t>(value >> 8)) + ByteToHex(static_cast<uint8_t>(value));
}

// The byte is consumed from text, which keeps the trimmed rest.
uint8_t ExtractHexByte(std::string& text) {
  HexReader reader(text);
  const uint8_t value = reader.Next();
  text = std::string(reader.Rest());
  return value;
}

std::string HexToBinary(std::string text) {
  std::string bytes;
  HexReader reader(text);
  while (!reader.AtEnd())
    bytes += static_cast<char>(reader.Next());
  return bytes;
}

// The byte sum of the hex pairs after the first character, negated mod 256. An empty frame gives
// 0, and a sum of 0 gives 0.
uint8_t CalcLRC(std::string_view frame) {
  if (frame.empty()) return 0;
  HexReader reader(frame.substr(1));
  uint8_t sum = 0;
  while (!reader.AtEnd())
    sum = static_cast<uint8_t>(sum + reader.Next());
  return static_cast<uint8_t>(256 - sum);
}

// Example: address 1, function 3, start 0, quantity 2 gives ":010300000002FA\r\n", since the bytes
// sum to 6 and 256 - 6 = 0xFA.
std::string BuildReadFrame(int32_t deviceAddress, uint16_t function, int32_t startAddress,
                           int32_t quantity) {
  std::string frame = FrameStart(deviceAddress, function);
  frame += WordToHex(static_cast<uint16_t>(startAddress));
  frame += WordToHex(static_cast<uint16_t>(quantity));
  FinishFrame(frame);
  return frame;
}

// Function 5 writes FF00 for any positive value and 0000 otherwise, NaN included. Function 6 wraps
// to 16 bits: -1 becomes FFFF and 70000 becomes 1170. Function 16 writes 0x12345678 as "5678"
// followed by "1234".
TWriteFrameResult BuildWriteFrame(int32_t deviceAddress, uint16_t function, int32_t registerAddress,
                                  double value, std::string& frame) {
  frame.clear();
  if (function != 5 && function != 6 && function != 16) {
    return TWriteFrameResult::UnsupportedFunction;
  }
  frame = FrameStart(deviceAddress, function);
  frame += WordToHex(static_cast<uint16_t>(registerAddress));
  if (function == 5) {
    frame += value > 0 ? "FF00" : "0000";
  } else if (function == 6) {
    const std::optional<int64_t> whole = RoundToInt64(value);
    if (!whole) return TWriteFrameResult::ValueOutOfRange;
    frame += WordToHex(static_cast<uint16_t>(*whole));
  } else {
    frame += WordToHex(2);  // two registers
    frame += ByteToHex(4);  // four data bytes
    const std::optional<int32_t> whole = RoundToInt32(value);
    if (!whole) return TWriteFrameResult::ValueOutOfRange;
    const auto bits = static_cast<uint32_t>(*whole);
    frame += WordToHex(static_cast<uint16_t>(bits));        // low-order word first
    frame += WordToHex(static_cast<uint16_t>(bits >> 16));  // then the high-order word
  }
  FinishFrame(frame);
  return TWriteFrameResult::Built;
}

// Any frame with a right LRC and at least four payload bytes parses. The address is not returned.
bool ParseRequestFrame(std::string_view frame, TModbusRequest& request) {
  constexpr std::size_t kHeadBytes = 6;  // address, function and the two words
  TReplyParts parts;
  if (SplitReply(frame, parts) != kReplyAccepted || parts.Payload.size() < kHeadBytes - 2)
    return false;
  request.Function = parts.Function;
  request.First = WordAt(parts.Payload, 0);
  request.Second = WordAt(parts.Payload, 2);
  return true;
}

int32_t CheckWriteReply(std::string_view reply, const TModbusRequest& request,
                        int32_t deviceAddress, std::string* mismatch) {
  try {
    TReplyParts parts;
    int32_t code = SplitReply(reply, parts);
    if (code == kReplyAccepted) code = CheckAnswerHead(parts, request, deviceAddress, mismatch);
    // Functions that do not echo their request are accepted once the address and function match.
    if (code != kReplyAccepted || !EchoesRequest(request.Function)) return code;
    constexpr std::size_t kEchoBytes = 4;
    if (parts.Payload.size() != kEchoBytes) {
      return Mismatch(mismatch, Expected("data bytes", static_cast<unsigned>(parts.Payload.size()),
                                         kEchoBytes));
    }
    const bool single = request.Function == 5 || request.Function == 6;
    const uint16_t first = WordAt(parts.Payload, 0);
    const uint16_t second = WordAt(parts.Payload, 2);
    // The mismatch text names the field, as in "register 5, expected 6".
    if (first != request.First)
      return Mismatch(mismatch, Expected(single ? "register" : "start", first, request.First));
    if (second != request.Second)
      return Mismatch(mismatch, Expected(single ? "value" : "quantity", second, request.Second));
    return kReplyAccepted;
  } catch (const std::bad_alloc&) {
    return kReplyInternalFailure;
  }
}

// Example: function 3 with quantity 2 expects a byte count of 4 and exactly 4 data bytes, and
// those 4 bytes become data.
int32_t CheckReadReply(std::string_view reply, const TModbusRequest& request, int32_t deviceAddress,
                       std::string& data, std::string* mismatch) {
  data.clear();
  try {
    TReplyParts parts;
    int32_t code = SplitReply(reply, parts);
    if (code == kReplyAccepted) code = CheckAnswerHead(parts, request, deviceAddress, mismatch);
    if (code != kReplyAccepted) return code;
    if (parts.Payload.empty()) return Mismatch(mismatch, "no byte count");
    const auto count = static_cast<std::size_t>(static_cast<uint8_t>(parts.Payload[0]));
    const std::size_t carried = parts.Payload.size() - 1;
    const std::size_t expected = ExpectedByteCount(request, carried);
    if (count != expected) {
      return Mismatch(mismatch, Expected("byte count", static_cast<unsigned>(count),
                                         static_cast<unsigned>(expected)));
    }
    if (carried != count) {
      return Mismatch(mismatch, Expected("data bytes", static_cast<unsigned>(carried),
                                         static_cast<unsigned>(count)));
    }
    data = parts.Payload.substr(1);
    return kReplyAccepted;
  } catch (const std::bad_alloc&) {
    return kReplyInternalFailure;
  }
}

// Without a request only the shape, LRC, address and exception flag are checked.
int32_t CheckWriteReply(std::string_view reply, int32_t deviceAddress) {
  try {
    return CheckReplyHead(reply, deviceAddress, nullptr);
  } catch (const std::bad_alloc&) {
    return kReplyInternalFailure;
  }
}

// data gets the payload after the byte count, and that count is not compared with anything.
int32_t CheckReadReply(std::string_view reply, int32_t deviceAddress, std::string& data) {
  data.clear();
  try {
    return CheckReplyHead(reply, deviceAddress, &data);
  } catch (const std::bad_alloc&) {
    return kReplyInternalFailure;
  }
}

}  // namespace orlimbex
