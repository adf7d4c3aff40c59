#include "zentrivo/TagStore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orlimbex {

struct TTagStore::TNative {
  int Fd = -1;
};

std::string TTagStore::ObjectName(const char* name) {
  std::string objectName = (name == nullptr || *name == '\0') ? "Zentrivo.tags" : name;
  if (objectName[0] != '/') objectName.insert(0, 1, '/');
  return objectName;
}

bool TTagStore::Refresh(const std::string& objectName, std::size_t& size) {
  struct stat status {};
  // A removed object (the kernel restarted and made a new one) is opened afresh.
  if (native_ != nullptr && (fstat(native_->Fd, &status) != 0 || status.st_nlink == 0)) Close();
  if (native_ == nullptr) {
    const int fd = shm_open(objectName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return false;
    native_ = new TNative{fd};
  }
  if (fstat(native_->Fd, &status) != 0) return false;
  size = static_cast<std::size_t>(status.st_size);
  return true;
}

// Reads through the descriptor, never a mapping: the kernel may shrink the object at any
// moment, and a mapping would then fault where a read only comes up short.
bool TTagStore::ReadAt(std::size_t offset, void* buffer, std::size_t width) const {
  if (native_ == nullptr) return false;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (width > 0) {
    const ssize_t got = pread(native_->Fd, bytes, width, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // the object ends here, or cannot be read
    const auto read = static_cast<std::size_t>(got);
    bytes += read;
    offset += read;
    width -= read;
  }
  return true;
}

void TTagStore::Close() {
  if (native_ == nullptr) return;
  close(native_->Fd);
  delete native_;
  native_ = nullptr;
}

}  // namespace orlimbex
