// One loaded shared library: opened by its path, its exports looked up by name, unloaded when the
// object ends. The kernel's tag library and the extension libraries are reached this way.
// Windows: LoadLibraryA, GetProcAddress, FreeLibrary.
#pragma once

#include <string>

namespace orlimbex {

// The file a library called `name` is on this system: "libZentrivo.so" on Linux, "Zentrivo.dll"
// on Windows.
std::string DynamicLibraryFileName(const std::string& name);

class TDynamicLibrary {
 public:
  TDynamicLibrary() = default;
  ~TDynamicLibrary() { Close(); }
  TDynamicLibrary(const TDynamicLibrary&) = delete;
  TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

  // Loads the file with all its references resolved at once, after closing any earlier one; a
  // bare file name is looked for where the system looks for libraries. False when it cannot be
  // loaded.
  bool Open(const std::string& path);
  bool IsOpen() const { return handle_ != nullptr; }
  // The address of an export; null when the library has none of that name or none is open.
  void* Symbol(const char* name) const;
  void Close();

  // Unloads a library by the system's handle, for owners that keep nothing else.
  static void Unload(void* handle);

 private:
  void* handle_ = nullptr;  // the system's handle: what dlopen answers, an HMODULE on Windows
};

}  // namespace orlimbex
