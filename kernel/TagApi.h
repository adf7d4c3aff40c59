// The kernel's tag access library (libZentrivo.so, Zentrivo.dll) as the driver calls it: four C
// functions in the platform's standard calling convention, each answering 0 on success, and the
// packed records they exchange. Only the fields named here are ever written or read by the
// driver; the rest belong to the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/LibraryCall.h"

namespace orlimbex {

#pragma pack(push, 1)

// Filled with zeros by the caller, then the three fields below.
struct TagApiParams {
  int32_t Size;           // sizeof(TagApiParams)
  uint32_t WindowHandle;  // the driver's main window
  uint16_t Version;       // kTagApiVersion
  uint8_t Reserved[1029];
};

// The caller zero-fills it and sets Size; on success only GlobalIndex is read back.
struct TagInfoRecord {
  int32_t Size;  // sizeof(TagInfoRecord)
  uint8_t Reserved1[3666];
  int32_t GlobalIndex;
  uint8_t Reserved2[28];
};

// The caller only sets Size (the rest may hold anything); on success Value is read back.
struct TagValueRecord {
  int32_t Size;  // sizeof(TagValueRecord)
  uint8_t Reserved1[8];
  double Value;
  uint8_t Reserved2[24];
};

#pragma pack(pop)

inline constexpr uint16_t kTagApiVersion = 100;

static_assert(sizeof(TagApiParams) == 1039);
static_assert(offsetof(TagApiParams, Size) == 0);
static_assert(offsetof(TagApiParams, WindowHandle) == 4);
static_assert(offsetof(TagApiParams, Version) == 8);
static_assert(sizeof(TagInfoRecord) == 3702);
static_assert(offsetof(TagInfoRecord, Size) == 0);
static_assert(offsetof(TagInfoRecord, GlobalIndex) == 3670);
static_assert(sizeof(TagValueRecord) == 44);
static_assert(offsetof(TagValueRecord, Size) == 0);
static_assert(offsetof(TagValueRecord, Value) == 12);

extern "C" {

using TAPI_InitLibrary = int32_t(ORLIMBEX_LIBRARY_CALL*)(TagApiParams params);
using TAPI_DoneLibrary = int32_t(ORLIMBEX_LIBRARY_CALL*)();
using TAPI_GetTagInfoByName = int32_t(ORLIMBEX_LIBRARY_CALL*)(const char* name,
                                                              TagInfoRecord* info);
using TAPI_GetTagValueByGlobalIndex = int32_t(ORLIMBEX_LIBRARY_CALL*)(int32_t globalIndex,
                                                                      TagValueRecord* value);

// Exported by the library; the driver reaches them through TTagApiLibrary, never by linking.
int32_t ORLIMBEX_LIBRARY_CALL API_InitLibrary(TagApiParams params);
int32_t ORLIMBEX_LIBRARY_CALL API_DoneLibrary();
int32_t ORLIMBEX_LIBRARY_CALL API_GetTagInfoByName(const char* name, TagInfoRecord* info);
int32_t ORLIMBEX_LIBRARY_CALL API_GetTagValueByGlobalIndex(int32_t globalIndex,
                                                           TagValueRecord* value);

// Also exported by libZentrivo.so, for tests and tools only: the shared-memory object read from
// then on (null or empty: the usual "/Zentrivo.tags"). Answers 0, or non-zero for a name
// longer than 255 characters, which leaves the old one in force.
using TZentrivo_SetObjectName = int32_t (*)(const char* objectName);

}  // extern "C"

}  // namespace orlimbex
