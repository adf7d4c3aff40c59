#include "zentrivo/TagStore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orlimbex {

namespace {

constexpr uid_t kRootUser = 0;

// Block tags steer commands, so the database must come from the kernel: an object only this
// user or root can have made, that no more than its group may write. Anything but a plain
// object (a FIFO someone left under the name) is no database either.
bool Trusted(const struct stat& status) {
  return S_ISREG(status.st_mode) && (status.st_mode & S_IWOTH) == 0 &&
         (status.st_uid == geteuid() || status.st_uid == kRootUser);
}

}  // namespace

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
    // Non-blocking: opening a FIFO for reading would otherwise wait for a writer forever.
    const int fd = shm_open(objectName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (fd < 0) return false;
    if (fstat(fd, &status) != 0 || !Trusted(status)) {
      close(fd);
      return false;
    }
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
