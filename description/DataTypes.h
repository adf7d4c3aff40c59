// Codes of the data types and delivery kinds named in the device description file.
#pragma once

#include <cstdint>
#include <string_view>

namespace orlimbex {

// How the bytes of a reply are read. Every 16-bit word is high byte first; the 32-bit kinds
// differ in which word comes first, and plain "single" is the odd one out (low word first).
constexpr uint8_t kTypeNone = 0;
constexpr uint8_t kTypeByte = 1;          // unsigned 8-bit
constexpr uint8_t kTypeShortInt = 2;      // signed 8-bit
constexpr uint8_t kTypeSmallInt = 3;      // signed 16-bit
constexpr uint8_t kTypeWord = 4;          // unsigned 16-bit
constexpr uint8_t kTypeLongInt = 5;       // signed 32-bit, high word first
constexpr uint8_t kTypeLongWord = 6;      // unsigned 32-bit, high word first
constexpr uint8_t kTypeSingle = 7;        // IEEE single, low word first
constexpr uint8_t kTypeLongIntSwap = 8;   // signed 32-bit, low word first
constexpr uint8_t kTypeLongWordSwap = 9;  // unsigned 32-bit, low word first
constexpr uint8_t kTypeSingleSwap = 10;   // IEEE single, high word first

// Where a decoded value goes.
constexpr uint8_t kProcNone = 0;
constexpr uint8_t kProcBitString = 1;  // bit n to the tag at qvaddress + n
constexpr uint8_t kProcValue = 2;      // the value to the tag at qvaddress
constexpr uint8_t kProcAlarmCode = 3;  // bit n to the tag at qvaddress followed by n in 2 digits

// The type code for a "type" attribute, ignoring letter case; kTypeNone for unknown names.
uint8_t TypeCodeOf(std::string_view name);
// The delivery code for a "proc" attribute, ignoring letter case; kProcNone for unknown names.
uint8_t ProcCodeOf(std::string_view name);

}  // namespace orlimbex
