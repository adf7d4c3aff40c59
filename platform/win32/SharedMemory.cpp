#include "platform/SharedMemory.h"

#include <vector>

#include "platform/win32/Handle.h"

namespace orlimbex {

namespace {

using TSid = std::vector<BYTE>;

// What the system reserved for the view: the object's size rounded up to whole pages, the only
// size an opener can learn.
std::size_t ViewSize(const void* view) {
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(view, &region, sizeof region) != sizeof region) return 0;
  return region.RegionSize;
}

// The SID of a group (or alias, or well-known group) by name; false for other kinds of account.
bool FindGroup(const std::string& group, TSid& sid) {
  DWORD sidSize = 0;
  DWORD domainSize = 0;
  SID_NAME_USE use{};
  LookupAccountNameA(nullptr, group.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
  if (sidSize == 0) return false;
  sid.assign(sidSize, 0);
  std::string domain(domainSize + 1, '\0');
  if (!LookupAccountNameA(nullptr, group.c_str(), sid.data(), &sidSize, domain.data(), &domainSize,
                          &use)) {
    return false;
  }
  return use == SidTypeGroup || use == SidTypeAlias || use == SidTypeWellKnownGroup;
}

bool FindCurrentUser(TSid& sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> user(size);
  const bool found =
      size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) != FALSE;
  CloseHandle(token);
  if (!found) return false;
  const PSID userSid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  const auto* bytes = static_cast<const BYTE*>(userSid);
  sid.assign(bytes, bytes + GetLengthSid(userSid));
  return true;
}

// This user and a group with every right on a new mapping, and nobody else: the driver opens
// the kernel's memory with all rights, so a group member's driver needs them all too.
class TUserAndGroupAccess {
 public:
  TUserAndGroupAccess() = default;
  // The attributes point into the object itself.
  TUserAndGroupAccess(const TUserAndGroupAccess&) = delete;
  TUserAndGroupAccess& operator=(const TUserAndGroupAccess&) = delete;

  bool Build(const std::string& group) {
    if (!FindCurrentUser(user_) || !FindGroup(group, group_)) return false;
    const DWORD size = sizeof(ACL) + AceSize(user_) + AceSize(group_);
    acl_.assign(size, 0);
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    return InitializeAcl(acl, size, ACL_REVISION) &&
           AddAccessAllowedAce(acl, ACL_REVISION, FILE_MAP_ALL_ACCESS, user_.data()) &&
           AddAccessAllowedAce(acl, ACL_REVISION, FILE_MAP_ALL_ACCESS, group_.data()) &&
           InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE);
  }
  SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

 private:
  static DWORD AceSize(const TSid& sid) {
    return sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + static_cast<DWORD>(sid.size());
  }

  TSid user_;
  TSid group_;
  std::vector<BYTE> acl_;  // DWORD-aligned: vector storage comes from operator new
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{sizeof attributes_, &descriptor_, FALSE};
};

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

std::unique_ptr<TSharedMemory> TSharedMemory::Create(const std::string& name, std::size_t size,
                                                     const std::string& group) {
  if (size == 0) return nullptr;
  // Without a group the token's default DACL: this user, the system and administrators.
  TUserAndGroupAccess access;
  if (!group.empty() && !access.Build(group)) return nullptr;
  const auto wide = static_cast<uint64_t>(size);
  // Backed by the paging file, which the system hands out zero-filled.
  const HANDLE object = CreateFileMappingA(
      INVALID_HANDLE_VALUE, group.empty() ? nullptr : access.Attributes(), PAGE_READWRITE,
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

bool TSharedMemory::GroupExists(const std::string& group) {
  TSid ignored;
  return FindGroup(group, ignored);
}

bool TSharedMemory::Shrunk() const {
  return false;  // a file mapping keeps the size it was made with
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
