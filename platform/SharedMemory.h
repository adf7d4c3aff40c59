// POSIX shared-memory objects standing in for named file mappings: "/Orlimbex.dat" for the
// kernel link, "/Zentrivo.tags" for the kernel's tag database.
// Windows: CreateFileMappingA/OpenFileMappingA, MapViewOfFile (the size from VirtualQuery),
// UnmapViewOfFile, CloseHandle. A Windows name lasts only while some handle to the object is
// open, so there each object keeps its handle for as long as it lives, Remove cannot take a name
// away (it does nothing), and Create cannot replace a name that is still open (it fails).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/NativeHandle.h"

namespace orlimbex {

class TSharedMemory {
 public:
  // Maps the whole of an existing object (read-write, or read-only); null when it does not
  // exist or cannot be mapped. Never creates or resizes it. On Windows the size is the view's,
  // rounded up to whole pages.
  static std::unique_ptr<TSharedMemory> OpenExisting(const std::string& name, bool writable = true);
  // Creates (or replaces) an object of the given size, zero-filled, and maps it read-write.
  static std::unique_ptr<TSharedMemory> Create(const std::string& name, std::size_t size);
  // Removes the object's name; mappings that are open stay valid.
  static bool Remove(const std::string& name);
  static bool Exists(const std::string& name);

  ~TSharedMemory();
  TSharedMemory(const TSharedMemory&) = delete;
  TSharedMemory& operator=(const TSharedMemory&) = delete;

  uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  const std::string& Name() const { return name_; }

 private:
  TSharedMemory(std::string name, uint8_t* data, std::size_t size,
                TNativeHandle object = kNoNativeHandle)
      : name_(std::move(name)), data_(data), size_(size), object_(object) {}

  std::string name_;
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  // Windows: the mapping object's handle, which keeps its name alive. Linux keeps none: the
  // name stays until it is removed.
  [[maybe_unused]] TNativeHandle object_ = kNoNativeHandle;
};

// The system's name for a mapping name. Linux: "Orlimbex.dat" -> "/Orlimbex.dat", object names
// always carry the leading slash. Windows: the name unchanged.
std::string SharedMemoryObjectName(const std::string& mappingName);

}  // namespace orlimbex
