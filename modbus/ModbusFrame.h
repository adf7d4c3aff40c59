// Modbus-ASCII frames: ":" + address + function + data in upper-case hex + LRC + CR LF. Pure
// text functions, no I/O; the same frame travels over serial lines and TCP alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orlimbex {

// Results of checking a reply.
enum : int32_t {
  kReplyAccepted = 0,
  kReplyInternalFailure = -1,
  kReplyLrcMismatch = -9,
  kReplyWrongAddress = -10,
  kReplyException = -11,
  kReplyNotAFrame = -12,
};

std::string ByteToHex(uint8_t value);
// High byte first, as Modbus sends 16-bit fields.
std::string WordToHex(uint16_t value);
// Takes the first two characters of `text` (the only one when one is left) as a hex byte in
// either letter case, removes them and trims what remains. Anything that is not hex reads 0.
uint8_t ExtractHexByte(std::string& text);
// Every hex pair of the text as a byte; an odd last digit is a byte of its own value.
std::string HexToBinary(std::string text);
// The LRC of a frame text: its first character (the ":") dropped, the hex bytes after it summed
// modulo 256, and the two's complement of the sum.
uint8_t CalcLRC(std::string_view frame);

// Read request for any function code: start address and quantity as words.
std::string BuildReadFrame(int32_t deviceAddress, uint16_t function, int32_t startAddress,
                           int32_t quantity);

enum class TWriteFrameResult {
  Built,
  UnsupportedFunction,  // not 5, 6 or 16: no frame at all
  ValueOutOfRange,      // the value has no integer form; the frame stops before it
};

// Write request for function 5 (coil: FF00 when the value is above 0, else 0000), 6 (register:
// the value rounded half to even, its low 16 bits) or 16 (two registers from a 32-bit integer,
// low-order word first). On ValueOutOfRange `frame` holds the part built before the value,
// without LRC and CR LF.
TWriteFrameResult BuildWriteFrame(int32_t deviceAddress, uint16_t function, int32_t registerAddress,
                                  double value, std::string& frame);

// Checks a write reply: a frame, its LRC, its address, no exception. 0 or a negative code.
int32_t CheckWriteReply(std::string_view reply, int32_t deviceAddress);
// The same checks for a read reply; on 0 `data` holds the data bytes after the byte count,
// ready for decoding.
int32_t CheckReadReply(std::string_view reply, int32_t deviceAddress, std::string& data);

}  // namespace orlimbex
