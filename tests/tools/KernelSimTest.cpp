// kernelsim as scripts and the driver meet it: the segment is checked by plain mapping and
// offset arithmetic, and the test plays the driver's part of every exchange.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Cp1251.h"
#include "base/DateTime.h"
#include "kernel/SharedLayout.h"
#include "tests/support/Programs.h"
#include "tools/kernelside/TagList.h"

namespace orlimbex {
namespace {

using namespace std::chrono_literals;
namespace lay = layout;

// The sample tag list that run loads; ReadSampleTags parses the same file on its own, so the
// expected values come from the file and not from the TagList code under test.
const std::string kSampleTags = std::string(ORLIMBEX_SOURCE_DIR) + "/examples/project/tags.csv";

// Names no other test process uses, so that ctest may run the cases side by side.
std::string UniqueName(const std::string& suffix) {
  // The pid and the counter together make each call's name distinct. For example, pid 900 yields
  // "kstest-900-1.dat" and then "kstest-900-2.tags".
  static int serial = 0;
  return "kstest-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + suffix;
}

// Polls done every 2 ms and returns false only once the limit has passed. The predicate is checked
// before the deadline, so one that is already true succeeds even with a zero limit.
template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A kernelsim process with stdout and stderr in a file of its own.
class TKernelSim {
 public:
  // The parent returns at once with pid_ set, while the child redirects its output and execs
  // kernelsim. If fork fails, pid_ stays -1 and Running() is false, so Terminate and the
  // destructor do nothing.
  explicit TKernelSim(const std::vector<std::string>& arguments)
      : outputPath_("/tmp/" + UniqueName(".out")) {
    const std::string program = test::Program("kernelsim");
    std::vector<std::string> words = {program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(outputPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      std::vector<char*> argv;
      for (std::string& word : words)
        argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      // Reached only when execv fails, so Wait reports 127. _exit keeps the child from running the
      // test process's exit handlers and static destructors.
      _exit(127);
    }
  }
  // Kills only a child that Wait has not yet reaped, and reaps it so no zombie is left behind. The
  // output file is removed in every case.
  ~TKernelSim() {
    if (Running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    unlink(outputPath_.c_str());
  }

  // status_ stays -1 until Wait reaps the child, so a reaped process no longer counts as running.
  bool Running() const { return pid_ > 0 && status_ < 0; }
  void Terminate() const {
    // SIGTERM, unlike the destructor's SIGKILL, lets kernelsim run its own cleanup;
    // SigtermRemovesWhatRunCreated relies on that.
    if (Running()) kill(pid_, SIGTERM);
  }
  // The exit code, or -1 when it did not exit normally within the limit.
  int Wait(std::chrono::milliseconds limit = 10s) {
    WaitFor(
        [&] {
          int status = 0;
          // Once the child has been reaped, later calls return the stored status without calling
          // waitpid again.
          if (status_ >= 0) return true;
          if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
          return true;
        },
        limit);
    // Returns -1 both on timeout (status_ still -1) and on a signal death (1000).
    return status_ >= 0 && status_ < 1000 ? status_ : -1;
  }
  // Rereads the whole file on each call, so polling loops see the text as it grows.
  std::string Output() const {
    std::ifstream file(outputPath_);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  std::string outputPath_;
  pid_t pid_ = -1;
  int status_ = -1;
};

struct TRunResult {
  int Status = -1;
  std::string Output;
};

// Intended for one-shot commands. If the child has not exited within Wait's default 10 s, Status
// is -1 and the destructor kills it.
TRunResult RunKernelSim(const std::vector<std::string>& arguments) {
  TKernelSim process(arguments);
  TRunResult result;
  result.Status = process.Wait();
  result.Output = process.Output();
  return result;
}

// A shared-memory object mapped as the driver maps it: whole, read-write, by name only.
class TMapping {
 public:
  // On a missing object, a failed fstat, a zero size or a failed mmap, the mapping stays empty
  // with size 0. Every Get then returns zero, so polling before kernelsim creates the object just
  // reads false.
  explicit TMapping(const std::string& name) {
    const int fd = shm_open(("/" + name).c_str(), O_RDWR, 0);
    if (fd < 0) return;
    struct stat status {};
    // An object that shm_open has created but that has not yet been sized has st_size 0, and mmap
    // of length 0 would fail; such an object is treated as absent.
    if (fstat(fd, &status) == 0 && status.st_size > 0) {
      void* data = mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ | PROT_WRITE,
                        MAP_SHARED, fd, 0);
      if (data != MAP_FAILED) {
        data_ = static_cast<uint8_t*>(data);
        size_ = static_cast<std::size_t>(status.st_size);
      }
    }
    close(fd);
  }
  ~TMapping() {
    if (data_ != nullptr) munmap(data_, size_);
  }
  TMapping(const TMapping&) = delete;
  TMapping& operator=(const TMapping&) = delete;

  std::size_t Size() const { return size_; }
  template <typename T>
  T Get(std::size_t offset) const {
    T value{};
    if (offset + sizeof(T) <= size_) std::memcpy(&value, data_ + offset, sizeof(T));
    return value;
  }
  template <typename T>
  void Put(std::size_t offset, T value) const {
    if (offset + sizeof(T) <= size_) std::memcpy(data_ + offset, &value, sizeof(T));
  }
  // A length-prefixed text: the first byte is the length and the bytes follow. For example, 3 'A'
  // 'B' 'C' reads as "ABC". The whole kShortTextSize slot must lie inside the mapping.
  std::string ShortText(std::size_t offset) const {
    if (offset + lay::kShortTextSize > size_) return {};
    return std::string(reinterpret_cast<const char*>(data_ + offset + 1), data_[offset]);
  }
  // The inverse of ShortText: the length byte first, then the bytes, with no terminator.
  void PutShortText(std::size_t offset, const std::string& text) const {
    Put<uint8_t>(offset, static_cast<uint8_t>(text.size()));
    std::memcpy(data_ + offset + 1, text.data(), text.size());
  }
  // A zero-terminated text in a fixed-width field. strnlen stops at the width when no zero byte is
  // found, so "ZTAG" in a 4-byte field reads back whole.
  std::string ZeroText(std::size_t offset, std::size_t width) const {
    if (offset + width > size_) return {};
    const auto* begin = reinterpret_cast<const char*>(data_ + offset);
    return std::string(begin, strnlen(begin, width));
  }

 private:
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

bool ObjectExists(const std::string& name) {
  struct stat status {};
  // Looks under /dev/shm, where Linux keeps POSIX shared-memory objects; the name is therefore
  // passed without its leading slash.
  return stat(("/dev/shm/" + name).c_str(), &status) == 0;
}

// Window H exists while something is bound to the abstract address "\0quorvantis-hwnd-H".
bool WindowAnswers(uint32_t handle) {
  // The leading NUL byte puts the name in Linux's abstract socket namespace. Such names are
  // defined by their length, so the address length below counts exactly the name bytes and no
  // terminator.
  const std::string name = std::string(1, '\0') + "quorvantis-hwnd-" + std::to_string(handle);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.data(), name.size());
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  // Connecting a datagram socket to an abstract address succeeds only while some socket is bound
  // there. A refused connect therefore means the window is gone.
  const bool connected =
      connect(fd, reinterpret_cast<const sockaddr*>(&address),
              static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
  close(fd);
  return connected;
}

// The sample file read the simple way: every cell of it is filled.
struct TSampleTag {
  std::string Name, Address;
  float Lower, Upper, Divisor;
  int32_t Discrete, Kind, Line;
};

std::vector<TSampleTag> ReadSampleTags() {
  std::vector<TSampleTag> tags;
  std::ifstream file(kSampleTags);
  std::string line;
  std::getline(file, line);  // header
  for (int number = 2; std::getline(file, line); ++number) {
    std::vector<std::string> cells;
    std::stringstream stream(line);
    for (std::string cell; std::getline(stream, cell, ',');)
      cells.push_back(cell);
    // A line that does not split into exactly seven cells is skipped, which covers blank lines.
    // getline yields no cell for an empty last field, so a row ending in a comma is skipped too.
    if (cells.size() != 7) continue;
    tags.push_back({cells[0], cells[1], std::stof(cells[2]), std::stof(cells[3]),
                    std::stof(cells[4]), std::stoi(cells[5]), std::stoi(cells[6]), number});
  }
  return tags;
}

// For example, index 2 lies at kOffset + kHeaderSize + 2 * kRecordSize.
std::size_t RecordOffset(std::size_t index) {
  return lay::variables::kOffset + lay::variables::kHeaderSize +
         lay::variables::kRecordSize * index;
}

// ---- the tag list -----------------------------------------------------------------------------

constexpr const char* kHeader = "name,address,lower,upper,divisor,discrete,kind\n";

// The input mixes leading bytes before the header, trailing spaces, CRLF endings, a blank line and
// spaces around fields. The second row has only six cells and is still expected to parse, with
// Kind 0. The third row has all numeric cells empty.
TEST(KernelSimTagList, AcceptsWhatPeopleWrite) {
  const std::string text = std::string("\xEF\xBB\xBF") +
                           "name,address,lower,upper,divisor,discrete,kind  \r\n" +
                           "\r\n"
                           " A1 , PLANT:DEVICE=1;ADDRESS=2 ,-40,120.5,10,1,1\r\n"
                           "B,LINE:ROUTING=Mode,0,1,0,0\n"
                           "Насос,LINE:x,,,,,\n";
  std::vector<TTagDefinition> tags;
  std::string error;
  ASSERT_TRUE(ParseTagList(text, tags, error)) << error;
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_EQ(tags[0].Name, "A1");
  EXPECT_EQ(tags[0].AddressText, "PLANT:DEVICE=1;ADDRESS=2");
  EXPECT_EQ(tags[0].LowerBound, -40.0f);
  EXPECT_EQ(tags[0].UpperBound, 120.5f);
  EXPECT_EQ(tags[0].Divisor, 10.0f);
  EXPECT_EQ(tags[0].Discrete, 1);
  EXPECT_EQ(tags[0].Kind, 1);
  EXPECT_EQ(tags[0].TagId, 3);  // the line number, blank line and header counted
  EXPECT_EQ(tags[1].Kind, 0);
  // The stored name is converted to CP1251, one byte per letter. That makes it 5 bytes, where the
  // UTF-8 text above takes 10.
  EXPECT_EQ(tags[2].Name, Cp1251FromUtf8("Насос"));
  EXPECT_EQ(tags[2].Name.size(), 5u);
  EXPECT_EQ(tags[2].UpperBound, 0.0f);
}

TEST(KernelSimTagList, RefusesAFileWithTheLineAtFault) {
  // One character past each limit: a 41-character name, and an address of "P:" plus 254
  // characters, which is 256.
  const std::string longName(41, 'n');
  const std::string longAddress = "P:" + std::string(254, 'a');
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "header"},
      {"name,address\nA,P:x\n", "line 1"},
      {"Name,address,lower,upper,divisor,discrete,kind\n", "line 1"},
      {std::string(kHeader) + "A,P:x,0,1,0\n", "line 2: expected 7 fields"},
      {std::string(kHeader) + "A,P:x,0,1,0,0,0,9\n", "line 2: expected 7 fields"},
      {std::string(kHeader) + "\"A,B\",P:x,0,1,0,0,0\n", "line 2: expected 7 fields"},
      {std::string(kHeader) + "A,P:x,0,1,0,0,0\n\nB,P:y,low,1,0,0,0\n", "line 4: lower 'low'"},
      {std::string(kHeader) + "A,P:x,0,1e39,0,0,0\n", "line 2: upper"},
      {std::string(kHeader) + "A,P:x,0,1,0,0.5,0\n", "line 2: discrete"},
      {std::string(kHeader) + "A,P:x,0,1,0,0,256\n", "line 2: kind"},
      {std::string(kHeader) + ",P:x,0,1,0,0,0\n", "line 2: the tag name is empty"},
      {std::string(kHeader) + longName + ",P:x,0,1,0,0,0\n", "longer than 40"},
      {std::string(kHeader) + "A," + longAddress + ",0,1,0,0,0\n", "longer than 255"},
      {std::string(kHeader) + "Pump,P:x,0,1,0,0,0\nPUMP,P:y,0,1,0,0,0\n",
       "line 3: the tag name 'PUMP' repeats line 2"},
  };
  // Each case must fail, name the fault in the error text and leave tags empty, so no partial list
  // is handed back.
  for (const auto& c : cases) {
    std::vector<TTagDefinition> tags;
    std::string error;
    EXPECT_FALSE(ParseTagList(c.text, tags, error)) << c.text;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.text << "\n -> " << error;
    EXPECT_TRUE(tags.empty());
  }
  // Exactly at the limits is fine.
  std::vector<TTagDefinition> tags;
  std::string error;
  // A 40-character name and an address of "P:" plus 253 characters, which is exactly 255.
  EXPECT_TRUE(ParseTagList(
      std::string(kHeader) + std::string(40, 'n') + ",P:" + std::string(253, 'a') + ",0,1,0,0,0\n",
      tags, error))
      << error;
}

// ---- the running kernel -----------------------------------------------------------------------

class KernelSimRun : public ::testing::Test {
 protected:
  // Starts run and waits until the info state byte reads 2, the value every test treats as ready.
  // Each poll maps the object afresh, because early on it may be missing or not yet sized.
  void SetUp() override {
    sim_ = std::make_unique<TKernelSim>(Args({"run", "--tags", kSampleTags}));
    ASSERT_TRUE(WaitFor(
        [&] {
          TMapping segment(segmentName_);
          return segment.Get<uint8_t>(lay::info::kOffset + lay::info::kState) == 2;
        },
        5s))
        << sim_->Output();
  }
  // Resetting sim_ sends SIGKILL to a kernelsim still running, so its own cleanup may not happen.
  // The objects are therefore unlinked here, and an unlink of an object already removed simply
  // fails.
  void TearDown() override {
    sim_.reset();
    shm_unlink(("/" + segmentName_).c_str());
    shm_unlink(("/" + tagdbName_).c_str());
  }

  // The arguments with this test's own object names.
  std::vector<std::string> Args(std::vector<std::string> arguments) const {
    // Every command gets this fixture's own object names, so cases running side by side never
    // share a segment.
    arguments.insert(arguments.end(), {"--name", segmentName_, "--tagdb", tagdbName_});
    return arguments;
  }
  // Where the sections after the variable list begin in the running segment.
  std::size_t AfterVariables(const TMapping& segment) const {
    // The sections after the variable list move with the variable count, so their start is
    // computed from the count stored in the running segment itself.
    return lay::VariablesEnd(static_cast<std::size_t>(
        segment.Get<int32_t>(lay::variables::kOffset + lay::variables::kCount)));
  }

  const std::string segmentName_ = UniqueName(".dat");
  const std::string tagdbName_ = UniqueName(".tags");
  std::unique_ptr<TKernelSim> sim_;
};

TEST_F(KernelSimRun, LaysOutTheSegmentAndTagDatabaseForAnIndependentReader) {
  const std::vector<TSampleTag> sample = ReadSampleTags();
  ASSERT_GE(sample.size(), 12u);
  const TMapping segment(segmentName_);
  // A fixed part plus 777 bytes per tag; with 12 tags that is 481109 + 9324 = 490433.
  EXPECT_EQ(segment.Size(), 481109 + 777 * sample.size());
  EXPECT_EQ(segment.Get<int32_t>(lay::variables::kOffset + lay::variables::kCount),
            static_cast<int32_t>(sample.size()));
  for (std::size_t i = 0; i < sample.size(); ++i) {
    const std::size_t record = RecordOffset(i);
    const TSampleTag& tag = sample[i];
    SCOPED_TRACE(tag.Name);
    EXPECT_EQ(segment.ShortText(record + lay::variables::kName), tag.Name);
    EXPECT_EQ(segment.ShortText(record + lay::variables::kAddressText), tag.Address);
    EXPECT_EQ(segment.Get<int32_t>(record + lay::variables::kTagId), tag.Line);
    EXPECT_EQ(segment.Get<float>(record + lay::variables::kLowerBound), tag.Lower);
    EXPECT_EQ(segment.Get<float>(record + lay::variables::kUpperBound), tag.Upper);
    EXPECT_EQ(segment.Get<float>(record + lay::variables::kDivisor), tag.Divisor);
    EXPECT_EQ(segment.Get<int32_t>(record + lay::variables::kDiscrete), tag.Discrete);
    EXPECT_EQ(segment.Get<uint8_t>(record + lay::variables::kKind), tag.Kind);
    EXPECT_EQ(segment.Get<float>(record + lay::variables::kValue), 0.0f);
  }
  EXPECT_EQ(segment.ShortText(lay::info::kOffset + lay::info::kText),
            Cp1251FromUtf8("Драйвер Modicon MODBUS-ASCII"));
  const auto kernelWindow = segment.Get<uint32_t>(lay::info::kOffset + lay::info::kKernelWindow);
  EXPECT_NE(kernelWindow, 0u);
  // The handle stored in the segment must be nonzero and bound to a live socket.
  EXPECT_TRUE(WindowAnswers(kernelWindow));
  EXPECT_EQ(segment.Get<int32_t>(AfterVariables(segment) + lay::terminal::kOffsetAfterVariables +
                                 lay::terminal::kShownDevice),
            -1);

  const TMapping tagdb(tagdbName_);
  // Eight header bytes ("ZTAG", then a uint32 count at 4) followed by 80-byte records. Each record
  // is a 72-byte zero-terminated name with a double at +72, which is why the value of record i
  // sits at 8 + 80*i + 72 = 80 + 80*i.
  ASSERT_EQ(tagdb.Size(), 8 + 80 * sample.size());
  EXPECT_EQ(tagdb.ZeroText(0, 4), "ZTAG");
  EXPECT_EQ(tagdb.Get<uint32_t>(4), sample.size());
  for (std::size_t i = 0; i < sample.size(); ++i) {
    EXPECT_EQ(tagdb.ZeroText(8 + 80 * i, 72), sample[i].Name);
    EXPECT_EQ(tagdb.Get<double>(80 + 80 * i), 0.0);
  }

  // The line follows the segment, which the fixture waited for, by a moment.
  const std::string line = "/" + segmentName_ + ", " + std::to_string(segment.Size()) + " bytes";
  EXPECT_TRUE(WaitFor([&] { return sim_->Output().find(line) != std::string::npos; }, 5s))
      << sim_->Output();
}

// The test plays the driver. It waits until write posts the command (state 1) and checks the
// posted fields, then raises the state by hand. The first case goes on to 3, and write exits 0
// reporting done. The second stops at 2, so write runs out its 1500 ms and exits 1.
TEST_F(KernelSimRun, WriteWaitsForTheDriverToFinishTheCommand) {
  const struct {
    const char* tag;
    const char* value;
    int32_t tagId, device, address;
    const char* domain;
    const char* stringAddress;
    float expected;
    uint8_t driverReaches;
    const char* timeout;
    int status;
    const char* finalState;
  } cases[] = {
      {"Pump1.SetSpeed", "1500", 5, 1, 10, "PLANT", "", 1500.0f, 3, "5000", 0, "state 3 (done)"},
      {"line.recipe", "-2.5", 12, -1, -1, "LINE", "Recipe", -2.5f, 2, "1500", 1, "state 2 (taken)"},
  };
  const TMapping segment(segmentName_);
  const std::size_t block = AfterVariables(segment) + lay::commands::kOffsetAfterVariables;
  const std::size_t record = block + lay::commands::kRecordsStart;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    // write blocks until the command settles, so it runs as its own process while the test edits
    // the segment.
    TKernelSim write(Args({"write", c.tag, c.value, "--timeout", c.timeout}));
    ASSERT_TRUE(
        WaitFor([&] { return segment.Get<uint8_t>(block + lay::commands::kState) == 1; }, 5s))
        << write.Output();
    EXPECT_EQ(segment.ShortText(block + lay::commands::kDomain), c.domain);
    EXPECT_EQ(segment.Get<int32_t>(block + lay::commands::kDevice), c.device);
    EXPECT_EQ(segment.Get<int32_t>(block + lay::commands::kRecordCount), 1);
    EXPECT_EQ(segment.Get<int32_t>(record + lay::commands::kTagId), c.tagId);
    EXPECT_EQ(segment.ShortText(record + lay::commands::kRecordDomain), c.domain);
    EXPECT_EQ(segment.Get<int32_t>(record + lay::commands::kRecordDevice), c.device);
    EXPECT_EQ(segment.Get<int32_t>(record + lay::commands::kTagAddress), c.address);
    EXPECT_EQ(segment.ShortText(record + lay::commands::kTagStringAddress), c.stringAddress);
    EXPECT_EQ(segment.Get<float>(record + lay::commands::kValue), c.expected);

    // Writes the states in order, 2 and then 3, up to driverReaches. For the second case only 2 is
    // written.
    for (uint8_t state = 2; state <= c.driverReaches; ++state)
      segment.Put<uint8_t>(block + lay::commands::kState, state);
    // Wait's default 10 s outlasts both command timeouts, so the exit code comes from write and
    // not from the limit.
    EXPECT_EQ(write.Wait(), c.status);
    EXPECT_NE(write.Output().find(c.finalState), std::string::npos) << write.Output();
  }
}

TEST_F(KernelSimRun, OneShotCommandsActOnTheRunningSegment) {
  const TMapping segment(segmentName_);
  // Registered as the driver would be, with one error reported.
  const std::size_t entry = lay::server::kOffset + lay::server::kEntriesStart;
  // Fills in what a driver would leave behind: a server entry, one error record and one dynamic
  // variable. The one-shot commands below must report them back.
  segment.Put<uint32_t>(entry + lay::server::kProcessId, 4242);
  segment.Put<int32_t>(entry + lay::server::kCounter, 17);
  segment.Put<uint8_t>(entry + lay::server::kRunFlag, 1);
  const std::size_t errors = AfterVariables(segment) + lay::errors::kOffsetAfterVariables;
  const std::size_t first = errors + lay::errors::kRecordsStart;
  segment.Put<int32_t>(first + lay::errors::kCode, -8);
  segment.Put<double>(first + lay::errors::kTime, EncodeDateTime({2024, 3, 12, 10, 15, 0, 0}));
  segment.PutShortText(first + lay::errors::kMessage, Cp1251FromUtf8("Ошибка связи"));
  // Count and sequence are set last, once the record they cover is complete.
  segment.Put<int32_t>(errors + lay::errors::kCount, 1);
  segment.Put<int32_t>(errors + lay::errors::kSequence, 1);
  // A link-state tag the driver keeps among the dynamic variables.
  const std::size_t dynamic = AfterVariables(segment) + lay::dynamic::kOffsetAfterVariables;
  segment.PutShortText(dynamic + lay::dynamic::kRecordsStart + lay::dynamic::kName, "PUMP1.LINK");
  segment.Put<int32_t>(dynamic + lay::dynamic::kRecordsStart + lay::dynamic::kValue, 1);
  segment.Put<int32_t>(dynamic + lay::dynamic::kCount, 1);

  const TRunResult errorList = RunKernelSim(Args({"errors"}));
  EXPECT_EQ(errorList.Status, 0);
  // The message is stored in CP1251 but must show up in UTF-8 in the output, together with the
  // date as dd.mm.yyyy.
  EXPECT_NE(errorList.Output.find("-8  12.03.2024 10:15:00  Ошибка связи"), std::string::npos)
      << errorList.Output;

  const TRunResult table = RunKernelSim(Args({"show"}));
  EXPECT_EQ(table.Status, 0);
  for (const TSampleTag& tag : ReadSampleTags())
    EXPECT_NE(table.Output.find(tag.Name), std::string::npos) << tag.Name;
  for (const char* part :
       {"process 4242", "heartbeat 17", "run flag 1", "Ошибка связи", "PUMP1.LINK = 1"})
    EXPECT_NE(table.Output.find(part), std::string::npos) << part << "\n" << table.Output;

  EXPECT_EQ(RunKernelSim(Args({"stop"})).Status, 0);
  // stop must clear the run flag of the registered server entry.
  EXPECT_EQ(segment.Get<uint8_t>(entry + lay::server::kRunFlag), 0);

  const std::vector<TSampleTag> sample = ReadSampleTags();
  // The index of Tank2.Block in the sample. The command below spells it in upper case, so the
  // lookup must ignore case. If the tag were absent, the index would equal the size and the read
  // would return 0.
  const std::size_t block =
      std::find_if(sample.begin(), sample.end(), [](auto& t) { return t.Name == "Tank2.Block"; }) -
      sample.begin();
  EXPECT_EQ(RunKernelSim(Args({"tagdb", "TANK2.BLOCK", "1"})).Status, 0);
  // A fresh mapping reads the tag database as the command left it.
  EXPECT_EQ(TMapping(tagdbName_).Get<double>(80 + 80 * block), 1.0);

  const struct {
    std::vector<std::string> arguments;
    int status;
  } refused[] = {
      {{"write", "NoSuchTag", "1"}, 1},         {{"tagdb", "NoSuchTag", "1"}, 1},
      {{"write", "Pump1.SetSpeed", "fast"}, 2}, {{"write", "Pump1.SetSpeed"}, 2},
      {{"run", "--tags", kSampleTags}, 1},  // this name is taken by a live kernelsim
  };
  // Unknown tags and a name held by a live kernelsim exit with 1; a non-numeric or missing value
  // exits with 2. Every refusal prints a message starting with "kernelsim: ".
  for (const auto& c : refused) {
    const TRunResult result = RunKernelSim(Args(c.arguments));
    EXPECT_EQ(result.Status, c.status) << c.arguments[0] << " " << c.arguments[1];
    EXPECT_NE(result.Output.find("kernelsim: "), std::string::npos) << result.Output;
  }
  // The refusals must leave the running kernel ready and the command block idle.
  EXPECT_EQ(segment.Get<uint8_t>(lay::info::kOffset + lay::info::kState), 2);
  const std::size_t commands = AfterVariables(segment) + lay::commands::kOffsetAfterVariables;
  EXPECT_EQ(segment.Get<uint8_t>(commands + lay::commands::kState), 0) << "no command was posted";
}

TEST_F(KernelSimRun, SigtermRemovesWhatRunCreated) {
  // The window handle is read before the signal, because the segment is gone afterwards.
  const auto kernelWindow =
      TMapping(segmentName_).Get<uint32_t>(lay::info::kOffset + lay::info::kKernelWindow);
  sim_->Terminate();
  EXPECT_EQ(sim_->Wait(), 0) << sim_->Output();
  EXPECT_FALSE(ObjectExists(segmentName_));
  EXPECT_FALSE(ObjectExists(tagdbName_));
  EXPECT_FALSE(WindowAnswers(kernelWindow));
}

// ---- without a running kernel ---------------------------------------------------------------

TEST(KernelSimWithoutRun, MissingOrDamagedSegmentsAreRefusedAndStaleOnesReplaced) {
  const std::string name = UniqueName(".dat");
  const std::string tagdbName = UniqueName(".tags");
  const std::vector<std::vector<std::string>> commands = {
      {"show"}, {"errors"}, {"stop"}, {"write", "Pump1.Speed", "1"}, {"tagdb", "Pump1.Speed", "1"}};
  // Every one-shot command must exit 1 against the objects as they stand at each stage.
  const auto refuseAll = [&](const char* what) {
    for (std::vector<std::string> arguments : commands) {
      arguments.insert(arguments.end(), {"--name", name, "--tagdb", tagdbName});
      const TRunResult result = RunKernelSim(arguments);
      EXPECT_EQ(result.Status, 1) << what << ": " << arguments[0] << "\n" << result.Output;
    }
  };
  refuseAll("missing");

  // Damaged: the count says more variables than the object holds, and the tag database lies.
  const struct {
    std::string name;
    std::size_t size;
  } objects[] = {{name, lay::SegmentSize(0)}, {tagdbName, 8}};
  for (const auto& object : objects) {
    // O_EXCL makes the create fail if an object of that name is left over from before.
    const int fd = shm_open(("/" + object.name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(object.size)), 0);
    close(fd);
  }
  {
    const TMapping segment(name);
    segment.Put<int32_t>(lay::variables::kOffset + lay::variables::kCount, 1000);
    const TMapping tagdb(tagdbName);
    for (std::size_t i = 0; i < 4; ++i)
      tagdb.Put<char>(i, "ZTAG"[i]);
    tagdb.Put<uint32_t>(4, 0xFFFFFFFFu);
  }
  refuseAll("damaged");

  // A segment without a live kernel window is left over from a run that died: run replaces it.
  {
    // The damaged objects are still in place and no window is live, so run must replace them and
    // still reach state 2.
    TKernelSim run({"run", "--tags", kSampleTags, "--name", name, "--tagdb", tagdbName});
    EXPECT_TRUE(WaitFor(
        [&] { return TMapping(name).Get<uint8_t>(lay::info::kOffset + lay::info::kState) == 2; },
        5s))
        << run.Output();
    run.Terminate();
    EXPECT_EQ(run.Wait(), 0) << run.Output();
  }
  // After SIGTERM, even the objects that run replaced are gone.
  EXPECT_FALSE(ObjectExists(name));
  EXPECT_FALSE(ObjectExists(tagdbName));

  // A tag list with a fault never gets as far as creating anything.
  const std::string badTags = "/tmp/" + UniqueName(".csv");
  std::ofstream(badTags) << kHeader << "A,P:x,0,1,0,0,0\nB,P:y,0,one,0,0,0\n";
  const TRunResult bad =
      RunKernelSim({"run", "--tags", badTags, "--name", name, "--tagdb", tagdbName});
  unlink(badTags.c_str());
  EXPECT_EQ(bad.Status, 1);
  EXPECT_NE(bad.Output.find("line 3: upper 'one'"), std::string::npos) << bad.Output;
  EXPECT_FALSE(ObjectExists(name));
  // Cleanup in case a check above failed and left an object behind.
  shm_unlink(("/" + name).c_str());
  shm_unlink(("/" + tagdbName).c_str());
}

}  // namespace
}  // namespace orlimbex
