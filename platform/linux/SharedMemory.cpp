#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orlimbex {

std::string SharedMemoryObjectName(const std::string& mappingName) {
  return (!mappingName.empty() && mappingName[0] == '/') ? mappingName : "/" + mappingName;
}

std::unique_ptr<TSharedMemory> TSharedMemory::OpenExisting(const std::string& name, bool writable) {
  const std::string objectName = SharedMemoryObjectName(name);
  const int fd = shm_open(objectName.c_str(), writable ? O_RDWR : O_RDONLY, 0);
  if (fd < 0) return nullptr;
  struct stat status {};
  if (fstat(fd, &status) != 0 || status.st_size <= 0) {
    close(fd);
    return nullptr;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  void* data =
      mmap(nullptr, size, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
  close(fd);  // the mapping keeps the object open
  if (data == MAP_FAILED) return nullptr;
  return std::unique_ptr<TSharedMemory>(
      new TSharedMemory(objectName, static_cast<uint8_t*>(data), size));
}

std::unique_ptr<TSharedMemory> TSharedMemory::Create(const std::string& name, std::size_t size) {
  const std::string objectName = SharedMemoryObjectName(name);
  if (size == 0) return nullptr;
  shm_unlink(objectName.c_str());
  const int fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  if (fd < 0) return nullptr;
  fchmod(fd, 0666);  // the driver may run as another user than the kernel
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    shm_unlink(objectName.c_str());
    return nullptr;
  }
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (data == MAP_FAILED) {
    shm_unlink(objectName.c_str());
    return nullptr;
  }
  return std::unique_ptr<TSharedMemory>(
      new TSharedMemory(objectName, static_cast<uint8_t*>(data), size));
}

bool TSharedMemory::Remove(const std::string& name) {
  return shm_unlink(SharedMemoryObjectName(name).c_str()) == 0;
}

bool TSharedMemory::Exists(const std::string& name) {
  const int fd = shm_open(SharedMemoryObjectName(name).c_str(), O_RDONLY, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

TSharedMemory::~TSharedMemory() {
  if (data_ != nullptr) munmap(data_, size_);
}

}  // namespace orlimbex
