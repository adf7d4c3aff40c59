/*
 * Cuts a received Modbus-ASCII byte stream into frame lines, checks and unpacks a request line,
 * and builds the reply text. Feed keeps its partial line between calls, so the bytes may arrive
 * split in any way. Each line it yields goes to DecodeRequestFrame, and the PDU found there is
 * answered through EncodeReplyFrame.
 */
#include "tools/devsim/AsciiLine.h"

#include <cctype>

#include "modbus/ModbusFrame.h"

namespace orlimbex {

void TAsciiLineAssembler::Feed(std::string_view bytes, std::vector<std::string>& lines) {
  for (const char c : bytes) {
    if (c == ':') {
      line_.assign(1, c);
      inLine_ = true;
    } else if (!inLine_) {
      continue;
    } else if (c == '\n') {
      // While a line is open it always starts with ':', so back() always has a byte to look at.
      if (line_.back() == '\r') line_.pop_back();
      lines.push_back(std::move(line_));
      line_.clear();
      inLine_ = false;
    } else if (line_.size() >= kMaxLine) {
      line_.clear();
      inLine_ = false;
    } else {
      line_ += c;
    }
  }
}

std::optional<TRequestFrame> DecodeRequestFrame(std::string_view line) {
  if (line.empty() || line[0] != ':') return std::nullopt;
  const std::string_view digits = line.substr(1);
  // Address, function and LRC at least.
  if (digits.size() < 6 || digits.size() % 2 != 0) return std::nullopt;
  for (const char c : digits) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
  }
  const std::string bytes = HexToBinary(std::string(digits));
  uint8_t sum = 0;
  for (const char byte : bytes)
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(byte));
  // Example: the bytes 01 03 00 00 00 01 sum to 0x05, and an LRC of 0xFB brings the sum to 0x100,
  // which is zero in 8 bits.
  if (sum != 0) return std::nullopt;  // the LRC makes the whole sum zero
  return TRequestFrame{static_cast<uint8_t>(bytes[0]), bytes.substr(1, bytes.size() - 2)};
}

std::string EncodeReplyFrame(uint8_t address, std::string_view pdu, bool corruptLrc) {
  std::string frame = ":" + ByteToHex(address);
  for (const char byte : pdu)
    frame += ByteToHex(static_cast<uint8_t>(byte));
  frame += ByteToHex(static_cast<uint8_t>(CalcLRC(frame) + (corruptLrc ? 1 : 0)));
  frame += "\r\n";
  return frame;
}

}  // namespace orlimbex
