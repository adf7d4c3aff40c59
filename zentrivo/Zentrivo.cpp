// libZentrivo.so: the kernel's tag database as the driver sees it through the four API_
// functions. The kernel keeps the database in a shared-memory object:
//   0        "ZTAG"
//   4        record count (uint32)
//   8 + 80i  name of record i, 72 bytes, NUL-terminated unless all 72 are used (code page 1251)
//   80 + 80i value of record i (double)
// A tag's global index is its record number. The object is mapped read-only and values are
// read from the mapping on every call, since the kernel changes them in place. Everything
// the kernel wrote is distrusted: the count is cut to the records the object really holds.
// Only the functions in Zentrivo.map are exported.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

#include "kernel/TagApi.h"

namespace orlimbex {

namespace {

constexpr char kDefaultObjectName[] = "/Zentrivo.tags";
constexpr std::size_t kMaxObjectName = 255;
constexpr char kSignature[4] = {'Z', 'T', 'A', 'G'};
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kRecordSize = 80;
constexpr std::size_t kNameSize = 72;

constexpr int32_t kOk = 0;
constexpr int32_t kNoDatabase = 1;   // the object is missing or not (yet) well-formed
constexpr int32_t kNotFound = 2;     // no such name or index
constexpr int32_t kBadArgument = 3;  // null pointer, record declared too small, name too long

uint8_t AsciiLower(uint8_t c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + ('a' - 'A')) : c;
}

class TTagDatabase {
 public:
  TTagDatabase() { std::memcpy(objectName_, kDefaultObjectName, sizeof(kDefaultObjectName)); }
  ~TTagDatabase() { Done(); }

  int32_t Init() {
    std::lock_guard<std::mutex> guard(lock_);
    return Refresh() ? kOk : kNoDatabase;
  }

  void Done() {
    std::lock_guard<std::mutex> guard(lock_);
    Unmap();
  }

  int32_t SetObjectName(const char* name) {
    std::string objectName = (name == nullptr || *name == '\0') ? kDefaultObjectName : name;
    if (objectName[0] != '/') objectName.insert(0, 1, '/');
    if (objectName.size() > kMaxObjectName) return kBadArgument;
    std::lock_guard<std::mutex> guard(lock_);
    std::memcpy(objectName_, objectName.c_str(), objectName.size() + 1);
    Unmap();
    return kOk;
  }

  int32_t Find(const char* name, int32_t& index) {
    if (name == nullptr) return kBadArgument;
    const std::size_t length = std::strlen(name);
    // An empty name never names a tag, and a longer one cannot fit a record.
    if (length == 0 || length > kNameSize) return kNotFound;
    std::lock_guard<std::mutex> guard(lock_);
    if (!Refresh()) return kNoDatabase;
    const std::size_t count = RecordCount();
    for (std::size_t record = 0; record < count; ++record) {
      if (SameName(data_ + kHeaderSize + kRecordSize * record, name, length)) {
        index = static_cast<int32_t>(record);
        return kOk;
      }
    }
    return kNotFound;
  }

  int32_t Value(int32_t index, double& value) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!Refresh()) return kNoDatabase;
    if (index < 0 || static_cast<std::size_t>(index) >= RecordCount()) return kNotFound;
    const auto record = static_cast<std::size_t>(index);
    std::memcpy(&value, data_ + kHeaderSize + kRecordSize * record + kNameSize, sizeof(value));
    return kOk;
  }

 private:
  // Keeps the mapping in step with the object: a removed object (the kernel restarted and made
  // a new one) or a resized one is mapped afresh. True when the mapped object is well-formed.
  bool Refresh() {
    if (fd_ >= 0) {
      struct stat status {};
      if (fstat(fd_, &status) != 0 || status.st_nlink == 0 ||
          static_cast<std::size_t>(status.st_size) != size_) {
        Unmap();
      }
    }
    if (fd_ < 0) Map();
    return data_ != nullptr && size_ >= kHeaderSize &&
           std::memcmp(data_, kSignature, sizeof(kSignature)) == 0;
  }

  void Map() {
    const int fd = shm_open(objectName_, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return;
    struct stat status {};
    // An empty object is one the kernel has not sized yet: try again on the next call.
    if (fstat(fd, &status) != 0 || status.st_size <= 0) {
      close(fd);
      return;
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    void* data = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
      close(fd);
      return;
    }
    // The descriptor stays open only to notice when the object is removed or resized.
    fd_ = fd;
    data_ = static_cast<const uint8_t*>(data);
    size_ = size;
  }

  void Unmap() {
    if (data_ != nullptr) munmap(const_cast<uint8_t*>(data_), size_);
    if (fd_ >= 0) close(fd_);
    data_ = nullptr;
    size_ = 0;
    fd_ = -1;
  }

  std::size_t RecordCount() const {
    uint32_t declared = 0;
    std::memcpy(&declared, data_ + 4, sizeof(declared));
    const std::size_t fitting = (size_ - kHeaderSize) / kRecordSize;
    return declared < fitting ? declared : fitting;
  }

  static bool SameName(const uint8_t* field, const char* name, std::size_t length) {
    const void* end = std::memchr(field, 0, kNameSize);
    const std::size_t fieldLength =
        end == nullptr ? kNameSize
                       : static_cast<std::size_t>(static_cast<const uint8_t*>(end) - field);
    if (fieldLength != length) return false;
    for (std::size_t i = 0; i < length; ++i) {
      if (AsciiLower(field[i]) != AsciiLower(static_cast<uint8_t>(name[i]))) return false;
    }
    return true;
  }

  std::mutex lock_;  // callers come from every polling thread at once
  char objectName_[kMaxObjectName + 1];
  int fd_ = -1;
  const uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

TTagDatabase database;

}  // namespace

extern "C" {

int32_t API_InitLibrary(TagApiParams /*params*/) {
  return database.Init();
}

int32_t API_DoneLibrary() {
  database.Done();
  return kOk;
}

int32_t API_GetTagInfoByName(const char* name, TagInfoRecord* info) {
  // The caller's Size tells how much memory it gave: never write past it.
  if (info == nullptr || info->Size < static_cast<int32_t>(offsetof(TagInfoRecord, GlobalIndex) +
                                                           sizeof(info->GlobalIndex))) {
    return kBadArgument;
  }
  int32_t index = 0;
  const int32_t result = database.Find(name, index);
  if (result == kOk) info->GlobalIndex = index;
  return result;
}

int32_t API_GetTagValueByGlobalIndex(int32_t globalIndex, TagValueRecord* value) {
  if (value == nullptr ||
      value->Size < static_cast<int32_t>(offsetof(TagValueRecord, Value) + sizeof(value->Value))) {
    return kBadArgument;
  }
  double current = 0.0;
  const int32_t result = database.Value(globalIndex, current);
  if (result == kOk) value->Value = current;
  return result;
}

int32_t Zentrivo_SetObjectName(const char* objectName) {
  return database.SetObjectName(objectName);
}

}  // extern "C"

}  // namespace orlimbex
