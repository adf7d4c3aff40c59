// Loads the kernel's tag access library and calls it. Without the library (or with one that
// lacks a function) every call simply fails, so the driver runs on without block tags.
#pragma once

#include <cstdint>
#include <string>

#include "kernel/TagApi.h"
#include "platform/DynamicLibrary.h"

namespace orlimbex {

class TTagApiLibrary {
 public:
  // Its file is named as the system names libraries: libZentrivo.so, or Zentrivo.dll.
  static constexpr const char* kLibraryName = "Zentrivo";

  // The library next to the executable, or else wherever the system looks for libraries.
  TTagApiLibrary();
  // Exactly this file.
  explicit TTagApiLibrary(const std::string& path);
  TTagApiLibrary(const TTagApiLibrary&) = delete;
  TTagApiLibrary& operator=(const TTagApiLibrary&) = delete;

  // True when the file was loaded and exports all four functions.
  bool Loaded() const { return init_ != nullptr; }

  // The library's answer; kNotLoaded without it.
  int32_t InitLibrary(uint32_t windowHandle) const;
  int32_t DoneLibrary() const;
  bool GetTagGlobalIndex(const std::string& name, int32_t& index) const;
  bool GetTagValue(int32_t index, double& value) const;

  static constexpr int32_t kNotLoaded = -1;

 private:
  void Load(const std::string& path);

  // Set once while loading and never changed afterwards, so calls from several threads need
  // no lock here; the library itself serialises what it must.
  TDynamicLibrary library_;
  TAPI_InitLibrary init_ = nullptr;
  TAPI_DoneLibrary done_ = nullptr;
  TAPI_GetTagInfoByName getInfo_ = nullptr;
  TAPI_GetTagValueByGlobalIndex getValue_ = nullptr;
};

}  // namespace orlimbex
