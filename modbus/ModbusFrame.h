// Modbus-ASCII frames: ":" + address + function + data in upper-case hex + LRC + CR LF. Pure
// text functions, no I/O; the same frame travels over serial lines and TCP alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/ReplyCode.h"

namespace orlimbex {

// The fields of a request that its reply must answer: the function and the first two words of
// its data (a read's start and quantity; a 5 or 6 write's register and value; a 15 or 16 write's
// start and quantity).
struct TModbusRequest {
  uint8_t Function = 0;
  uint16_t First = 0;
  uint16_t Second = 0;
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

// The request a frame built above carries; false for a text that is no such frame.
bool ParseRequestFrame(std::string_view frame, TModbusRequest& request);

// Checks a write reply against its request: a frame, its LRC, the address, the function (its
// exception form gives kReplyException), and for 5, 6, 15 and 16 exactly the four echoed data
// bytes. 0 or a negative code; on kReplyMismatch `mismatch` (when given) says what differed, in
// words for the terminal ("function 4, expected 3").
int32_t CheckWriteReply(std::string_view reply, const TModbusRequest& request,
                        int32_t deviceAddress, std::string* mismatch = nullptr);
// The same for a read reply, whose byte count must be 2 x quantity (3, 4) or quantity / 8
// rounded up (1, 2) and be followed by exactly that many data bytes; for other functions the
// count must fit the data carried. On 0 `data` holds the data bytes, ready for decoding.
int32_t CheckReadReply(std::string_view reply, const TModbusRequest& request, int32_t deviceAddress,
                       std::string& data, std::string* mismatch = nullptr);

// The checks that need no request (shape, LRC, address, exception), for tools and tests that
// look at a frame on its own; a driver never accepts a reply on these alone.
int32_t CheckWriteReply(std::string_view reply, int32_t deviceAddress);
int32_t CheckReadReply(std::string_view reply, int32_t deviceAddress, std::string& data);

}  // namespace orlimbex
