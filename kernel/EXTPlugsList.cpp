/*
 * Frees and orders the extension library records of TEXTPlugsList: FreeItem unloads a record's
 * library through UnloadLibrary before deleting the record, and Compare sorts either by the class
 * identifier's text form or by trimmed name, reducing each comparison to -1, 0 or 1.
 */
#include "kernel/EXTPlugsList.h"

#include <cstdio>

#include "base/Text.h"
#include "platform/DynamicLibrary.h"

namespace orlimbex {

namespace {

int32_t Sign(int value) {
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

}  // namespace

std::string ClassIdText(const TClassId& id) {
  // 38 characters of the braced GUID form plus the terminating zero.
  char text[39];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(id.Data1), static_cast<unsigned>(id.Data2),
                static_cast<unsigned>(id.Data3), id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3],
                id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
  return text;
}

void TEXTPlugsList::FreeItem(void* Item) {
  auto* record = static_cast<TEXTPlugRecord*>(Item);
  if (record == nullptr) return;
  if (record->Handle != nullptr) UnloadLibrary(record->Handle);
  delete record;
}

int32_t TEXTPlugsList::Compare(void* Key1, void* Key2) const {
  const auto* first = static_cast<const TEXTPlugRecord*>(Key1);
  const auto* second = static_cast<const TEXTPlugRecord*>(Key2);
  // A null record sorts before any record, and two nulls compare equal.
  if (first == nullptr || second == nullptr) return Sign((first != nullptr) - (second != nullptr));
  if (ByClassId) return Sign(ClassIdText(first->ClassId).compare(ClassIdText(second->ClassId)));
  // std::string compares as unsigned bytes, as the names are compared in code page 1251.
  return Sign(TrimText(first->Name).compare(TrimText(second->Name)));
}

void TEXTPlugsList::UnloadLibrary(void* handle) {
  TDynamicLibrary::Unload(handle);
}

}  // namespace orlimbex
