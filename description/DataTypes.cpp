/*
 * Maps the type names and delivery names of the description file to their codes. It searches small
 * name tables one entry at a time and ignores letter case when comparing names.
 */
#include "description/DataTypes.h"

#include "base/Text.h"

namespace orlimbex {

namespace {

struct NamedCode {
  const char* Name;
  uint8_t Code;
};

// Several spellings per type: description files come from different authors and tools.
constexpr NamedCode kTypeNames[] = {
    {"byte", kTypeByte},
    {"8u", kTypeByte},
    {"shortint", kTypeShortInt},
    {"8s", kTypeShortInt},
    {"short", kTypeShortInt},
    {"smallint", kTypeSmallInt},
    {"integer", kTypeSmallInt},
    {"16s", kTypeSmallInt},
    {"int16", kTypeSmallInt},
    {"word", kTypeWord},
    {"uinteger", kTypeWord},
    {"16u", kTypeWord},
    {"uint16", kTypeWord},
    {"longint", kTypeLongInt},
    {"32s", kTypeLongInt},
    {"longword", kTypeLongWord},
    {"32u", kTypeLongWord},
    {"single", kTypeSingle},
    {"float", kTypeSingle},
    {"32s_swap", kTypeLongIntSwap},
    {"32u_swap", kTypeLongWordSwap},
    {"single_swap", kTypeSingleSwap},
};

// "bitstring" and "bitset" name the same delivery.
constexpr NamedCode kProcNames[] = {
    {"bitstring", kProcBitString},
    {"bitset", kProcBitString},
    {"value", kProcValue},
    {"alarmcode", kProcAlarmCode},
};

// Scans the table in order and returns the code of the first entry that matches, or `none` if no
// entry does. For example, "INT16" matches "int16" and gives kTypeSmallInt, while "int32" matches
// nothing and gives kTypeNone.
template <std::size_t N>
uint8_t Lookup(const NamedCode (&table)[N], std::string_view name, uint8_t none) {
  for (const NamedCode& entry : table) {
    if (SameTextAscii(entry.Name, name)) return entry.Code;
  }
  return none;
}

}  // namespace

uint8_t TypeCodeOf(std::string_view name) {
  return Lookup(kTypeNames, name, kTypeNone);
}

uint8_t ProcCodeOf(std::string_view name) {
  return Lookup(kProcNames, name, kProcNone);
}

}  // namespace orlimbex
