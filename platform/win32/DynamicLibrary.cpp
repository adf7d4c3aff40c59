#include "platform/DynamicLibrary.h"

#include "platform/FilePath.h"
#include "platform/win32/ErrorMode.h"
#include "platform/win32/WindowsApi.h"

namespace orlimbex {

std::string DynamicLibraryFileName(const std::string& name) {
  return name + ".dll";
}

bool TDynamicLibrary::Open(const std::string& path) {
  Close();
  // A damaged or foreign file must not stop a driver that nobody watches at a system dialog.
  DWORD previousMode = 0;
  const bool quiet =
      SetThreadErrorModeOrProcess(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
  // Only the handle tells success: wine leaves an error code behind even when loading worked.
  handle_ = LoadLibraryW(FilePath(path).c_str());
  if (quiet) SetThreadErrorModeOrProcess(previousMode, nullptr);
  return handle_ != nullptr;
}

void* TDynamicLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void TDynamicLibrary::Close() {
  if (handle_ == nullptr) return;
  Unload(handle_);
  handle_ = nullptr;
}

void TDynamicLibrary::Unload(void* handle) {
  FreeLibrary(static_cast<HMODULE>(handle));
}

}  // namespace orlimbex
