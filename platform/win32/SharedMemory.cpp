#include "platform/SharedMemory.h"

#include "platform/win32/Handle.h"

namespace orlimbex {

namespace {

// What the system reserved for the view: the object's size rounded up to whole pages, the only
// size an opener can learn.
std::size_t ViewSize(const void* view) {
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(view, &region, sizeof region) != sizeof region) return 0;
  return region.RegionSize;
}

}  // namespace

std::string SharedMemoryObjectName(const std::string& mappingName) {
  return mappingName;
}

std::unique_ptr<TSharedMemory> TSharedMemory::OpenExisting(const std::string& name, bool writable) {
  const DWORD access = writable ? FILE_MAP_ALL_ACCESS : FILE_MAP_READ;
  const HANDLE object = OpenFileMappingA(access, FALSE, name.c_str());
  if (object == nullptr) return nullptr;
  void* view = MapViewOfFile(object, access, 0, 0, 0);
  const std::size_t size = view == nullptr ? 0 : ViewSize(view);
  if (size == 0) {
    if (view != nullptr) UnmapViewOfFile(view);
    CloseHandle(object);
    return nullptr;
  }
  // The handle stays open with the view: the name lasts while any handle does.
  return std::unique_ptr<TSharedMemory>(
      new TSharedMemory(name, static_cast<uint8_t*>(view), size, AsNative(object)));
}

std::unique_ptr<TSharedMemory> TSharedMemory::Create(const std::string& name, std::size_t size) {
  if (size == 0) return nullptr;
  // Open to every user, as the kernel and the driver may run as different ones.
  SECURITY_DESCRIPTOR anyone{};
  InitializeSecurityDescriptor(&anyone, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&anyone, TRUE, nullptr, FALSE);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &anyone, FALSE};
  const auto wide = static_cast<uint64_t>(size);
  // Backed by the paging file, which the system hands out zero-filled.
  const HANDLE object =
      CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE,
                         static_cast<DWORD>(wide >> 32), static_cast<DWORD>(wide), name.c_str());
  if (object == nullptr) return nullptr;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Someone still holds that name, at its own size and contents: it cannot be replaced.
    CloseHandle(object);
    return nullptr;
  }
  void* view = MapViewOfFile(object, FILE_MAP_ALL_ACCESS, 0, 0, size);
  if (view == nullptr) {
    CloseHandle(object);
    return nullptr;
  }
  return std::unique_ptr<TSharedMemory>(
      new TSharedMemory(name, static_cast<uint8_t*>(view), size, AsNative(object)));
}

bool TSharedMemory::Remove(const std::string& /*name*/) {
  // A Windows name goes by itself with the last handle to it; while one is open nothing can take
  // it away. Nothing is left to do, so this answers as a removal that worked.
  return true;
}

bool TSharedMemory::Exists(const std::string& name) {
  const HANDLE object = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
  if (object == nullptr) return false;
  CloseHandle(object);
  return true;
}

TSharedMemory::~TSharedMemory() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
  if (object_ != kNoNativeHandle) CloseHandle(AsHandle(object_));
}

}  // namespace orlimbex
