#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/linux/Descriptor.h"

namespace orlimbex {

namespace {

constexpr mode_t kOwnerOnly = 0600;
constexpr mode_t kOwnerAndGroup = 0660;
constexpr mode_t kPermissionBits = 07777;
constexpr uid_t kRootUser = 0;
constexpr std::size_t kNameBufferSize = 16384;  // enough for any passwd or group entry

// ---- Views guarded against a shrinking object -------------------------------------------------
// Whoever may write an object may also truncate it, and then every access to a page of a shared
// view past the object's new end raises SIGBUS, in whichever thread touched it. The handler maps
// a private zero page over the faulting page of a view made here, notes the fault and returns:
// the access runs again and reads zeros, and what it writes goes nowhere, until the view's owner
// sees Shrunk() and ends in order. A size check before each access would leave a gap between
// check and access; jumping out of the handler would leave a thread's locks and objects half
// changed. mmap is a plain system call on Linux, which a handler may make. Faults anywhere
// else, and SIGBUS sent by someone, go on to whatever took SIGBUS before.

constexpr std::size_t kGuardedViews = 128;  // far more than a process here keeps at once

struct TGuardedView {
  std::atomic<uintptr_t> Begin{0};
  std::atomic<uintptr_t> End{0};  // 0 while the slot is free
  std::atomic<int> Protection{PROT_NONE};
  std::atomic<bool> Faulted{false};
};

std::array<TGuardedView, kGuardedViews> guardedViews;
std::mutex guardLock;  // claiming and freeing slots; the handler only reads them
struct sigaction previousBusAction {};
uintptr_t pageSize = 0;

void PassBusErrorOn(int signal, siginfo_t* info, void* context) {
  if ((previousBusAction.sa_flags & SA_SIGINFO) != 0) {
    previousBusAction.sa_sigaction(signal, info, context);
    return;
  }
  if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
    previousBusAction.sa_handler(signal);
    return;
  }
  // A fault comes again as the access runs again, now to the default action; a signal someone
  // sent would not, so it is raised again.
  sigaction(SIGBUS, &previousBusAction, nullptr);
  if (info->si_code <= 0) raise(signal);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  if (info->si_code > 0) {  // a fault, not a signal someone sent
    for (TGuardedView& view : guardedViews) {
      const uintptr_t end = view.End.load();
      if (end == 0 || address < view.Begin.load() || address >= end) continue;
      void* page = reinterpret_cast<void*>(address & ~(pageSize - 1));
      if (mmap(page, pageSize, view.Protection.load(), MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
               0) == MAP_FAILED) {
        break;
      }
      view.Faulted.store(true);
      return;
    }
  }
  PassBusErrorOn(signal, info, context);
}

void InstallBusErrorHandler() {
  pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &previousBusAction);
}

// A view without a free slot stays unguarded, as every view was before.
void Guard(const void* data, std::size_t size, int protection) {
  static std::once_flag installed;
  std::call_once(installed, InstallBusErrorHandler);
  std::lock_guard<std::mutex> guard(guardLock);
  for (TGuardedView& view : guardedViews) {
    if (view.End.load() != 0) continue;
    view.Faulted.store(false);
    view.Protection.store(protection);
    view.Begin.store(reinterpret_cast<uintptr_t>(data));
    view.End.store(reinterpret_cast<uintptr_t>(data) + size);  // last: the slot is whole now
    return;
  }
}

TGuardedView* GuardOf(const void* data) {
  for (TGuardedView& view : guardedViews) {
    if (view.End.load() != 0 && view.Begin.load() == reinterpret_cast<uintptr_t>(data)) {
      return &view;
    }
  }
  return nullptr;
}

void Unguard(const void* data) {
  std::lock_guard<std::mutex> guard(guardLock);
  if (TGuardedView* view = GuardOf(data)) view->End.store(0);
}

// ---- Who may have written an object ----------------------------------------------------------

std::string UserName(uid_t user) {
  std::vector<char> buffer(kNameBufferSize);
  passwd entry{};
  passwd* found = nullptr;
  const std::string number = "uid " + std::to_string(user);
  if (getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return number;
  return std::string(found->pw_name) + " (" + number + ")";
}

std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & kPermissionBits));
  return text;
}

// Only this process's user and root can be trusted to have made the object, and nobody beyond
// its group to write it: anyone else could command the devices through it.
std::string DistrustOf(const struct stat& status) {
  if (status.st_uid != geteuid() && status.st_uid != kRootUser)
    return "belongs to user " + UserName(status.st_uid);
  if ((status.st_mode & S_IWOTH) != 0)
    return "may be written by every user (mode " + OctalMode(status.st_mode) + ")";
  return {};
}

bool FindGroup(const std::string& group, gid_t& id) {
  std::vector<char> buffer(kNameBufferSize);
  struct group entry {};
  struct group* found = nullptr;
  if (getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return false;
  }
  id = found->gr_gid;
  return true;
}

// The umask may only narrow the mode given at creation, so the mode is set exactly; the object
// is made for its user alone and gets its group before it is opened to that group.
bool SetAccess(int fd, const std::string& group) {
  if (group.empty()) return fchmod(fd, kOwnerOnly) == 0;
  gid_t id = 0;
  return FindGroup(group, id) && fchown(fd, static_cast<uid_t>(-1), id) == 0 &&
         fchmod(fd, kOwnerAndGroup) == 0;
}

}  // namespace

std::string SharedMemoryObjectName(const std::string& mappingName) {
  return (!mappingName.empty() && mappingName[0] == '/') ? mappingName : "/" + mappingName;
}

std::unique_ptr<TSharedMemory> TSharedMemory::OpenExisting(const std::string& name, bool writable) {
  const std::string objectName = SharedMemoryObjectName(name);
  // Non-blocking: a FIFO someone left under the name must not hold the opener up.
  const int fd = shm_open(objectName.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NONBLOCK, 0);
  if (fd < 0) return nullptr;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size <= 0) {
    close(fd);
    return nullptr;
  }
  const auto size = static_cast<std::size_t>(status.st_size);
  const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
  void* data = mmap(nullptr, size, protection, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  Guard(data, size, protection);
  return std::unique_ptr<TSharedMemory>(
      new TSharedMemory(objectName, static_cast<uint8_t*>(data), size, fd, DistrustOf(status)));
}

std::unique_ptr<TSharedMemory> TSharedMemory::Create(const std::string& name, std::size_t size,
                                                     const std::string& group) {
  const std::string objectName = SharedMemoryObjectName(name);
  if (size == 0) return nullptr;
  shm_unlink(objectName.c_str());
  const int fd = shm_open(objectName.c_str(), O_RDWR | O_CREAT | O_EXCL, kOwnerOnly);
  if (fd < 0) return nullptr;
  if (!SetAccess(fd, group) || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    close(fd);
    shm_unlink(objectName.c_str());
    return nullptr;
  }
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    close(fd);
    shm_unlink(objectName.c_str());
    return nullptr;
  }
  Guard(data, size, PROT_READ | PROT_WRITE);
  return std::unique_ptr<TSharedMemory>(
      new TSharedMemory(objectName, static_cast<uint8_t*>(data), size, fd));
}

bool TSharedMemory::Remove(const std::string& name) {
  return shm_unlink(SharedMemoryObjectName(name).c_str()) == 0;
}

bool TSharedMemory::Exists(const std::string& name) {
  const int fd = shm_open(SharedMemoryObjectName(name).c_str(), O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return false;
  close(fd);
  return true;
}

bool TSharedMemory::GroupExists(const std::string& group) {
  gid_t ignored = 0;
  return FindGroup(group, ignored);
}

bool TSharedMemory::Shrunk() const {
  {
    std::lock_guard<std::mutex> guard(guardLock);
    const TGuardedView* view = GuardOf(data_);
    if (view != nullptr && view->Faulted.load()) return true;
  }
  struct stat status {};
  return fstat(Descriptor(object_), &status) == 0 && static_cast<uint64_t>(status.st_size) < size_;
}

TSharedMemory::~TSharedMemory() {
  Unguard(data_);
  munmap(data_, size_);
  close(Descriptor(object_));
}

}  // namespace orlimbex
