// POSIX shared-memory objects standing in for named file mappings: "/Orlimbex.dat" for the
// kernel link, "/Zentrivo.tags" for the kernel's tag database.
// Windows: CreateFileMappingA/OpenFileMappingA, MapViewOfFile (the size from VirtualQuery),
// UnmapViewOfFile, CloseHandle. A Windows name lasts only while some handle to the object is
// open, so there each object keeps its handle for as long as it lives, Remove cannot take a name
// away (it does nothing), and Create cannot replace a name that is still open (it fails).
// Whoever may write the kernel's memory may make the driver write to devices, so objects are
// made for their creator's user only, and an opener learns who else could have written one.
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
  // Creates (or replaces) an object of the given size, zero-filled, and maps it read-write. Only
  // this user may open it, and the members of `group` when one is named (Linux: mode 0660 with
  // that group, to which this user must belong unless root; Windows: a DACL for this user and
  // the group, each with every right, since the driver opens the kernel's memory with them all).
  // Without a group, Windows gives the object the process token's default DACL.
  static std::unique_ptr<TSharedMemory> Create(const std::string& name, std::size_t size,
                                               const std::string& group = {});
  // Removes the object's name; mappings that are open stay valid.
  static bool Remove(const std::string& name);
  static bool Exists(const std::string& name);
  // Whether the system knows a group of that name.
  static bool GroupExists(const std::string& group);

  ~TSharedMemory();
  TSharedMemory(const TSharedMemory&) = delete;
  TSharedMemory& operator=(const TSharedMemory&) = delete;

  uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  const std::string& Name() const { return name_; }

  // Why the opened object may have been made or written by someone this process should not
  // take orders from, in words that follow its name ("may be written by every user (mode
  // 0666)", "belongs to user nobody (uid 65534)"); empty when only this user or root owns it
  // and no more than its group may write it. Windows: always empty (the system checked the
  // object's DACL when it was opened).
  const std::string& Distrust() const { return distrust_; }
  // True once the object has become smaller than the view (Linux: someone truncated it). The
  // view stays usable: what lies past the object's end reads as zeros, and what is written
  // there goes nowhere, instead of faulting. Windows: always false (a mapping keeps its size).
  bool Shrunk() const;

 private:
  TSharedMemory(std::string name, uint8_t* data, std::size_t size, TNativeHandle object,
                std::string distrust = {})
      : name_(std::move(name)),
        data_(data),
        size_(size),
        object_(object),
        distrust_(std::move(distrust)) {}

  std::string name_;
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  // Windows: the mapping object's handle, which keeps its name alive. Linux: the object's
  // descriptor, to measure it again (the name stays until it is removed).
  TNativeHandle object_ = kNoNativeHandle;
  std::string distrust_;
};

// The system's name for a mapping name. Linux: "Orlimbex.dat" -> "/Orlimbex.dat", object names
// always carry the leading slash. Windows: the name unchanged.
std::string SharedMemoryObjectName(const std::string& mappingName);

}  // namespace orlimbex
