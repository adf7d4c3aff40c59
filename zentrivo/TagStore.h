// The kernel's tag database object as the tag library reads it: opened read-only by name, read
// at offsets, measured anew on every call. On Linux only a plain object of this user or root
// that not every user may write counts as the kernel's. Each system has its own implementation
// beside this header (a POSIX shared-memory object on Linux, a named file mapping on Windows); the
// library itself depends on nothing else.
#pragma once

#include <cstddef>
#include <string>

namespace orlimbex {

class TTagStore {
 public:
  TTagStore() = default;
  ~TTagStore() { Close(); }
  TTagStore(const TTagStore&) = delete;
  TTagStore& operator=(const TTagStore&) = delete;

  // The system's name for a database name given by a tool or test ("Zentrivo.tags"); empty
  // or null gives the kernel's usual one.
  static std::string ObjectName(const char* name);

  // Keeps the store on the object the kernel has now (one the kernel replaced is opened
  // afresh). True, with the object's size, when it is open.
  bool Refresh(const std::string& objectName, std::size_t& size);
  // False when the object ends before `width` bytes from `offset` (it may shrink meanwhile).
  bool ReadAt(std::size_t offset, void* buffer, std::size_t width) const;
  void Close();

 private:
  struct TNative;
  TNative* native_ = nullptr;
};

}  // namespace orlimbex
