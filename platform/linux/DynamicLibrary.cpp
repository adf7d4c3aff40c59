#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace orlimbex {

std::string DynamicLibraryFileName(const std::string& name) {
  return "lib" + name + ".so";
}

bool TDynamicLibrary::Open(const std::string& path) {
  Close();
  // Local: its exports must not resolve the references of libraries loaded after it.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle_ != nullptr;
}

void* TDynamicLibrary::Symbol(const char* name) const {
  return handle_ == nullptr ? nullptr : dlsym(handle_, name);
}

void TDynamicLibrary::Close() {
  if (handle_ == nullptr) return;
  Unload(handle_);
  handle_ = nullptr;
}

void TDynamicLibrary::Unload(void* handle) {
  dlclose(handle);
}

}  // namespace orlimbex
