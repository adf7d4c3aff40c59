// Who may command the devices through the kernel's memory: kernelsim makes its objects for its
// own user, the driver and its tag library take them only from their own user or root, and the
// driver outlives its memory shrinking under it. The driver opens one fixed name, so this runs
// alone (RUN_SERIAL) and skips beside a running kernel. Rows that need another user's objects
// run only as root.
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/SharedBlock.h"
#include "kernel/SharedLayout.h"
#include "kernel/TagApiLibrary.h"
#include "platform/SharedMemory.h"
#include "platform/WindowHandle.h"
#include "tests/support/DevSimProcess.h"
#include "tests/support/ForeignKernel.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WaitFor.h"
#include "tools/kernelside/KernelSegment.h"

namespace orlimbex {
namespace {

using test::BinaryDir;
using test::kDeadline;
using test::Program;
using test::TChildProcess;
using test::TTempDirectory;
using test::WaitFor;

constexpr const char* kSegmentName = "Orlimbex.dat";
constexpr const char* kTagDatabaseName = "Zentrivo.tags";
constexpr const char* kShmFolder = "/dev/shm";
constexpr mode_t kPermissionBits = 07777;
constexpr const char* kTagList =
    "name,address,lower,upper,divisor,discrete,kind\n"
    "Pump.Speed,PLANT:DEVICE=1;ADDRESS=0,0,100000,0,0,0\n";
// No devices: the driver only keeps its link to the kernel.
constexpr const char* kDeviceList =
    "<Varnuxel ThreadOnPort=\"False\" ErrorMngrDisabled=\"True\" "
    "GeneralCommandInterval=\"6000\" AutoRunServer=\"False\" CheckServerInterval=\"60\" >\r\n"
    "</Varnuxel>\r\n";

bool Root() {
  return geteuid() == 0;
}

uid_t NobodyUser() {
  const passwd* nobody = getpwnam("nobody");
  return nobody != nullptr ? nobody->pw_uid : 65534;
}

std::string ObjectPath(const std::string& name) {
  return std::string(kShmFolder) + SharedMemoryObjectName(name);
}

// Gives an existing object a mode and an owner, as its maker (or a careless kernel) could.
void Reown(const std::string& name, mode_t mode, uid_t owner) {
  const std::string path = ObjectPath(name);
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
  if (owner == geteuid()) return;
  ASSERT_EQ(chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
}

// A group kernelsim can give its objects: as root one it is not in by default, so that the
// change shows; otherwise this user's own.
std::pair<std::string, gid_t> GrantableGroup() {
  if (Root()) {
    if (const group* other = getgrnam("nogroup")) return {other->gr_name, other->gr_gid};
  }
  const group* own = getgrgid(getegid());
  return {own != nullptr ? own->gr_name : std::string(), getegid()};
}

// Removes a test's own object whatever way the test leaves.
struct TRemovedAtEnd {
  std::string Path;
  ~TRemovedAtEnd() { unlink(Path.c_str()); }
};

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

class KernelMemoryGuardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
  }

  void SetUp() override {
    const std::string busy = test::ForeignKernel(kSegmentName);
    if (!busy.empty()) GTEST_SKIP() << busy;
    ASSERT_FALSE(folder_.Path().empty());
    ASSERT_TRUE(window_.Bound());
  }

  void TearDown() override {
    segment_.reset();
    if (!IsSkipped()) TSharedMemory::Remove(kSegmentName);
  }

  void LayOutDriver() {
    namespace fs = std::filesystem;
    for (const char* file : {"Orlimbex", "libZentrivo.so"}) {
      std::error_code error;
      fs::copy_file(fs::path(BinaryDir()) / file, fs::path(folder_.Path()) / file,
                    fs::copy_options::overwrite_existing, error);
      ASSERT_FALSE(error) << file << ": " << error.message();
    }
    folder_.Write("Orlimbex.cfg", kDeviceList);
    folder_.Write("Orlimbex.ini", "[server]\r\ndelay_on_start=0\r\n");
  }

  // The kernel's memory as a live kernel leaves it, its window this test's.
  void MakeSegment() {
    segment_.reset();
    std::vector<TTagDefinition> tags(1);
    tags[0].Name = "Pump.Speed";
    tags[0].AddressText = "PLANT:DEVICE=1;ADDRESS=0";
    segment_ = TKernelSegment::Create(kSegmentName, tags, "guard test", window_.Handle());
    ASSERT_NE(segment_, nullptr);
  }

  // The driver with everything it prints going to one file.
  std::unique_ptr<TChildProcess> StartDriver() {
    output_ = folder_.Path() + "/output.txt";
    return std::make_unique<TChildProcess>(std::vector<std::string>{
        "/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>&1", folder_.Path() + "/Orlimbex", output_});
  }

  bool Registered(const TChildProcess& driver) const {
    return segment_->ServerEntry(0).ProcessId == static_cast<uint32_t>(driver.Pid());
  }

  std::string Output() const { return ReadFile(output_); }

  TTempDirectory folder_{"orlimbex-guard"};
  TWindowEndpoint window_;
  std::unique_ptr<TKernelSegment> segment_;
  std::string output_;
};

TEST_F(KernelMemoryGuardTest, KernelSimMakesItsObjectsForItsOwnUser) {
  const auto [groupName, groupId] = GrantableGroup();
  struct Case {
    const char* what;
    std::vector<std::string> options;
    mode_t mode;
    gid_t group;
  };
  const std::vector<Case> cases = {
      {"its user only", {}, 0600, getegid()},
      {"and a group", {"--group", groupName}, 0660, groupId},
  };
  const std::string tags = folder_.Write("tags.csv", kTagList);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> words = {Program("kernelsim"), "run", "--tags", tags};
    words.insert(words.end(), c.options.begin(), c.options.end());
    TChildProcess kernel(words);
    const std::string firstLine = kernel.NextLine();
    ASSERT_EQ(firstLine.rfind("kernelsim: /Orlimbex.dat,", 0), 0u) << firstLine;
    for (const char* name : {kSegmentName, kTagDatabaseName}) {
      struct stat status {};
      ASSERT_EQ(stat(ObjectPath(name).c_str(), &status), 0) << name;
      EXPECT_EQ(status.st_mode & kPermissionBits, c.mode) << name;
      EXPECT_EQ(status.st_uid, geteuid()) << name;
      EXPECT_EQ(status.st_gid, c.group) << name;
    }
    kernel.Signal(SIGTERM);
    // Ending well it removes both objects itself.
    if (kernel.Wait(kDeadline) != 0) {
      ADD_FAILURE() << "kernelsim did not end cleanly";
      TSharedMemory::Remove(kTagDatabaseName);
    }
  }
}

TEST_F(KernelMemoryGuardTest, DriverTakesKernelMemoryOnlyFromItsOwnUserOrRoot) {
  struct Case {
    const char* what;
    bool needsRoot;
    mode_t mode;
    uid_t owner;
    std::string says;  // empty: taken
  };
  const std::vector<Case> cases = {
      {"every user may write", false, 0666, geteuid(), "may be written by every user (mode 0666)"},
      {"another user's", true, 0600, NobodyUser(),
       "belongs to user nobody (uid " + std::to_string(NobodyUser()) + ")"},
      {"its group may write", false, 0660, geteuid(), ""},
  };
  ASSERT_NO_FATAL_FAILURE(LayOutDriver());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !Root()) {
      std::printf("skipped '%s': only root can give an object to another user\n", c.what);
      continue;
    }
    ASSERT_NO_FATAL_FAILURE(MakeSegment());
    ASSERT_NO_FATAL_FAILURE(Reown(kSegmentName, c.mode, c.owner));
    const auto driver = StartDriver();
    if (c.says.empty()) {
      EXPECT_TRUE(WaitFor([&] { return Registered(*driver); })) << Output();
      segment_->SetRunFlag(0, 0);
      EXPECT_EQ(driver->Wait(kDeadline), 0) << Output();
      continue;
    }
    EXPECT_EQ(driver->Wait(kDeadline), 0) << Output();
    EXPECT_NE(
        Output().find("Orlimbex: the kernel memory /Orlimbex.dat " + c.says + "; refusing it\n"),
        std::string::npos)
        << Output();
    EXPECT_EQ(segment_->ServerEntry(0).ProcessId, 0u);
  }
}

TEST_F(KernelMemoryGuardTest, DriverEndsCleanlyWhenItsKernelMemoryShrinks) {
  struct Case {
    const char* what;
    off_t size;
  };
  const std::vector<Case> cases = {
      {"to nothing", 0},
      {"cut after the variables", static_cast<off_t>(layout::VariablesEnd(1))},
  };
  ASSERT_NO_FATAL_FAILURE(LayOutDriver());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(MakeSegment());
    const auto driver = StartDriver();
    ASSERT_TRUE(WaitFor([&] { return Registered(*driver); })) << Output();

    const int fd = shm_open(SharedMemoryObjectName(kSegmentName).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, c.size), 0);
    close(fd);
    // An exit code, not a signal: the driver did not die of the pages it lost.
    EXPECT_EQ(driver->Wait(kDeadline), 0) << Output();
    EXPECT_NE(Output().find("Orlimbex: the kernel memory /Orlimbex.dat shrank under the driver; "
                            "ending\n"),
              std::string::npos)
        << Output();
  }
}

// The tag library's answer to API_InitLibrary for the database object of that name, asked in a
// child process, so that a library that hangs on the object shows as a failure: -1 then.
int InitLibraryAnswer(const std::string& objectName) {
  const std::string path = BinaryDir() + "/libZentrivo.so";
  const pid_t child = fork();
  if (child == 0) {
    TTagApiLibrary library(path);
    auto* self = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto setName = reinterpret_cast<TZentrivo_SetObjectName>(
        self != nullptr ? dlsym(self, "Zentrivo_SetObjectName") : nullptr);
    if (!library.Loaded() || setName == nullptr || setName(objectName.c_str()) != 0) _exit(126);
    _exit(library.InitLibrary(0));
  }
  int status = 0;
  const bool ended = WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(KernelMemoryGuardTest, TagLibraryTakesOnlyADatabaseOfItsUserOrRoot) {
  const std::string name = "OrlimbexGuardTest-" + std::to_string(getpid()) + ".tags";
  const std::string path = ObjectPath(name);
  const TRemovedAtEnd leftover{path};
  const auto database = [&](mode_t mode, uid_t owner) {
    return [=] {
      const auto memory = TSharedMemory::Create(name, 8);
      ASSERT_NE(memory, nullptr);
      std::memcpy(memory->Data(), "ZTAG", 4);
      Reown(name, mode, owner);
    };
  };
  struct Case {
    const char* what;
    bool needsRoot;
    std::function<void()> make;
    int answer;  // 0 taken, 1 no database
  };
  const std::vector<Case> cases = {
      {"its user's", false, database(0600, geteuid()), 0},
      {"every user may write", false, database(0666, geteuid()), 1},
      {"another user's", true, database(0600, NobodyUser()), 1},
      {"a FIFO in its place", false, [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !Root()) {
      std::printf("skipped '%s': only root can give an object to another user\n", c.what);
      continue;
    }
    ASSERT_NO_FATAL_FAILURE(c.make());
    EXPECT_EQ(InitLibraryAnswer(name), c.answer);
    unlink(path.c_str());
  }
}

}  // namespace
}  // namespace orlimbex
