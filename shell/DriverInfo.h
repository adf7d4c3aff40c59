// The driver information record by which the kernel identifies a driver type.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orlimbex {

#pragma pack(push, 1)
struct TDriverInfo {
  uint8_t ClassId[16];     // the driver type's identifier, Windows GUID byte layout
  char Description[101];   // NUL-terminated, at most 100 characters
  uint8_t ReservedFF[16];  // every byte 0xFF
  int32_t ParamA;
  int32_t ParamB;
  char ExtraText[1025];  // NUL-terminated
};
#pragma pack(pop)

static_assert(sizeof(TDriverInfo) == 1166);
static_assert(offsetof(TDriverInfo, Description) == 16);
static_assert(offsetof(TDriverInfo, ReservedFF) == 117);
static_assert(offsetof(TDriverInfo, ParamA) == 133);
static_assert(offsetof(TDriverInfo, ParamB) == 137);
static_assert(offsetof(TDriverInfo, ExtraText) == 141);

}  // namespace orlimbex
