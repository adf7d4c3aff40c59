#include "zentrivo/TagStore.h"

#include <windows.h>

#include <cstring>

namespace orlimbex {

// A named file mapping cannot change its size, and its name lives as long as any handle on it:
// a kernel that restarts makes a new mapping, which the next Refresh after API_InitLibrary
// (Close, then open by name) sees.
struct TTagStore::TNative {
  HANDLE Mapping = nullptr;
  const unsigned char* View = nullptr;
  std::size_t Size = 0;
};

std::string TTagStore::ObjectName(const char* name) {
  return (name == nullptr || *name == '\0') ? "Zentrivo.tags" : name;
}

bool TTagStore::Refresh(const std::string& objectName, std::size_t& size) {
  if (native_ == nullptr) {
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, objectName.c_str());
    if (mapping == nullptr) return false;
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    MEMORY_BASIC_INFORMATION region{};
    if (view == nullptr || VirtualQuery(view, &region, sizeof(region)) == 0) {
      if (view != nullptr) UnmapViewOfFile(view);
      CloseHandle(mapping);
      return false;
    }
    // The region is the mapping's size rounded up to whole pages, zero beyond its end.
    native_ = new TNative{mapping, static_cast<const unsigned char*>(view), region.RegionSize};
  }
  size = native_->Size;
  return true;
}

bool TTagStore::ReadAt(std::size_t offset, void* buffer, std::size_t width) const {
  if (native_ == nullptr || offset > native_->Size || width > native_->Size - offset) return false;
  std::memcpy(buffer, native_->View + offset, width);
  return true;
}

void TTagStore::Close() {
  if (native_ == nullptr) return;
  UnmapViewOfFile(native_->View);
  CloseHandle(native_->Mapping);
  delete native_;
  native_ = nullptr;
}

}  // namespace orlimbex
