#include "modbus/ModbusFrame.h"

#include <new>

#include "base/NumberFormat.h"
#include "base/Text.h"

namespace orlimbex {

namespace {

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
  std::size_t end_ = text_.size();
};

std::string FrameStart(int32_t deviceAddress, uint16_t function) {
  return ":" + ByteToHex(static_cast<uint8_t>(deviceAddress)) +
         ByteToHex(static_cast<uint8_t>(function));
}

void FinishFrame(std::string& frame) {
  frame += ByteToHex(CalcLRC(frame));
  frame += "\r\n";
}

// Steps shared by both reply checks; on success `rest` is the text after the third byte.
int32_t CheckReplyHead(std::string_view reply, int32_t deviceAddress, std::string* rest) {
  const std::string text = TrimText(reply);
  if (text.size() < 3 || text[0] != ':') return kReplyNotAFrame;
  const std::string_view body = std::string_view(text).substr(0, text.size() - 2);
  std::string check = text.substr(text.size() - 2);
  if (CalcLRC(body) != ExtractHexByte(check)) return kReplyLrcMismatch;
  HexReader bytes(body.substr(1));
  const uint8_t address = bytes.Next();
  const uint8_t function = bytes.Next();
  bytes.Next();  // a read reply's byte count; not compared with anything
  if (address != deviceAddress) return kReplyWrongAddress;
  if (function > 0x80) return kReplyException;
  if (rest != nullptr) *rest = std::string(bytes.Rest());
  return kReplyAccepted;
}

}  // namespace

std::string ByteToHex(uint8_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

std::string WordToHex(uint16_t value) {
  return ByteToHex(static_cast<uint8_t>(value >> 8)) + ByteToHex(static_cast<uint8_t>(value));
}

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

uint8_t CalcLRC(std::string_view frame) {
  if (frame.empty()) return 0;
  HexReader reader(frame.substr(1));
  uint8_t sum = 0;
  while (!reader.AtEnd())
    sum = static_cast<uint8_t>(sum + reader.Next());
  return static_cast<uint8_t>(256 - sum);
}

std::string BuildReadFrame(int32_t deviceAddress, uint16_t function, int32_t startAddress,
                           int32_t quantity) {
  std::string frame = FrameStart(deviceAddress, function);
  frame += WordToHex(static_cast<uint16_t>(startAddress));
  frame += WordToHex(static_cast<uint16_t>(quantity));
  FinishFrame(frame);
  return frame;
}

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

int32_t CheckWriteReply(std::string_view reply, int32_t deviceAddress) {
  try {
    return CheckReplyHead(reply, deviceAddress, nullptr);
  } catch (const std::bad_alloc&) {
    return kReplyInternalFailure;
  }
}

int32_t CheckReadReply(std::string_view reply, int32_t deviceAddress, std::string& data) {
  data.clear();
  try {
    std::string rest;
    const int32_t code = CheckReplyHead(reply, deviceAddress, &rest);
    if (code == kReplyAccepted) data = HexToBinary(std::move(rest));
    return code;
  } catch (const std::bad_alloc&) {
    return kReplyInternalFailure;
  }
}

}  // namespace orlimbex
