// libZentrivo.so / Zentrivo.dll: the kernel's tag database as the driver sees it through the
// four API_ functions. The kernel keeps the database in a shared-memory object (Linux) or a
// named file mapping (Windows):
//   0        "ZTAG"
//   4        record count (uint32)
//   8 + 80i  name of record i, 72 bytes, NUL-terminated unless all 72 are used (code page 1251)
//   80 + 80i value of record i (double)
// A tag's global index is its record number. The object is opened read-only and read anew on
// every call, since the kernel changes values in place and may resize it. Everything the kernel
// wrote is distrusted: the count is cut to the records the object really holds.
// Only the functions marked ZENTRIVO_EXPORT are exported (Zentrivo.map on Linux).
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "kernel/TagApi.h"
#include "zentrivo/TagStore.h"

#if defined(_WIN32)
#define ZENTRIVO_EXPORT __declspec(dllexport)
#else
#define ZENTRIVO_EXPORT
#endif

namespace orlimbex {

namespace {

constexpr std::size_t kMaxObjectName = 255;
constexpr char kSignature[4] = {'Z', 'T', 'A', 'G'};
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kRecordSize = 80;
constexpr std::size_t kNameSize = 72;
constexpr std::size_t kChunkRecords = 64;  // records read at once while looking up a name

constexpr int32_t kOk = 0;
constexpr int32_t kNoDatabase = 1;   // the object is missing or not (yet) well-formed
constexpr int32_t kNotFound = 2;     // no such name or index
constexpr int32_t kBadArgument = 3;  // null pointer, record declared too small, name too long

uint8_t AsciiLower(uint8_t c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + ('a' - 'A')) : c;
}

class TTagDatabase {
 public:
  TTagDatabase() : objectName_(TTagStore::ObjectName(nullptr)) {}
  ~TTagDatabase() { Done(); }

  // Opens the object the kernel has now, whatever was open before.
  int32_t Init() {
    std::lock_guard<std::mutex> guard(lock_);
    store_.Close();
    std::size_t count = 0;
    return Refresh(count) ? kOk : kNoDatabase;
  }

  void Done() {
    std::lock_guard<std::mutex> guard(lock_);
    store_.Close();
  }

  int32_t SetObjectName(const char* name) {
    std::string objectName = TTagStore::ObjectName(name);
    if (objectName.size() > kMaxObjectName) return kBadArgument;
    std::lock_guard<std::mutex> guard(lock_);
    objectName_ = std::move(objectName);
    store_.Close();
    return kOk;
  }

  int32_t Find(const char* name, int32_t& index) {
    if (name == nullptr) return kBadArgument;
    const std::size_t length = std::strlen(name);
    // An empty name never names a tag, and a longer one cannot fit a record.
    if (length == 0 || length > kNameSize) return kNotFound;
    std::lock_guard<std::mutex> guard(lock_);
    std::size_t count = 0;
    if (!Refresh(count)) return kNoDatabase;
    uint8_t chunk[kRecordSize * kChunkRecords];
    for (std::size_t first = 0; first < count; first += kChunkRecords) {
      const std::size_t records = std::min(kChunkRecords, count - first);
      // Records cut off since the count was taken hold no tag any more.
      if (!ReadAt(RecordOffset(first), chunk, kRecordSize * records)) return kNotFound;
      for (std::size_t record = 0; record < records; ++record) {
        if (SameName(chunk + kRecordSize * record, name, length)) {
          index = static_cast<int32_t>(first + record);
          return kOk;
        }
      }
    }
    return kNotFound;
  }

  int32_t Value(int32_t index, double& value) {
    std::lock_guard<std::mutex> guard(lock_);
    std::size_t count = 0;
    if (!Refresh(count)) return kNoDatabase;
    if (index < 0 || static_cast<std::size_t>(index) >= count) return kNotFound;
    double current = 0.0;
    if (!ReadAt(RecordOffset(static_cast<std::size_t>(index)) + kNameSize, &current,
                sizeof(current))) {
      return kNotFound;
    }
    value = current;
    return kOk;
  }

 private:
  // True, with the records the object holds, when it is well-formed; the kernel may have
  // resized it since the last call, so it is measured anew.
  bool Refresh(std::size_t& count) {
    std::size_t size = 0;
    if (!store_.Refresh(objectName_, size)) return false;
    uint8_t header[kHeaderSize];
    if (!ReadAt(0, header, sizeof(header)) ||
        std::memcmp(header, kSignature, sizeof(kSignature)) != 0) {
      return false;
    }
    uint32_t declared = 0;
    std::memcpy(&declared, header + 4, sizeof(declared));
    const std::size_t fitting = size < kHeaderSize ? 0 : (size - kHeaderSize) / kRecordSize;
    count = declared < fitting ? declared : fitting;
    return true;
  }

  bool ReadAt(std::size_t offset, void* buffer, std::size_t width) const {
    return store_.ReadAt(offset, buffer, width);
  }

  static std::size_t RecordOffset(std::size_t record) { return kHeaderSize + kRecordSize * record; }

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
  std::string objectName_;
  TTagStore store_;
};

TTagDatabase database;

}  // namespace

extern "C" {

ZENTRIVO_EXPORT int32_t ORLIMBEX_LIBRARY_CALL API_InitLibrary(TagApiParams /*params*/) {
  return database.Init();
}

ZENTRIVO_EXPORT int32_t ORLIMBEX_LIBRARY_CALL API_DoneLibrary() {
  database.Done();
  return kOk;
}

ZENTRIVO_EXPORT int32_t ORLIMBEX_LIBRARY_CALL API_GetTagInfoByName(const char* name,
                                                                   TagInfoRecord* info) {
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

ZENTRIVO_EXPORT int32_t ORLIMBEX_LIBRARY_CALL API_GetTagValueByGlobalIndex(int32_t globalIndex,
                                                                           TagValueRecord* value) {
  if (value == nullptr ||
      value->Size < static_cast<int32_t>(offsetof(TagValueRecord, Value) + sizeof(value->Value))) {
    return kBadArgument;
  }
  double current = 0.0;
  const int32_t result = database.Value(globalIndex, current);
  if (result == kOk) value->Value = current;
  return result;
}

ZENTRIVO_EXPORT int32_t Zentrivo_SetObjectName(const char* objectName) {
  return database.SetObjectName(objectName);
}

}  // extern "C"

}  // namespace orlimbex
