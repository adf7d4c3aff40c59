#include "kernel/TagApiLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Process.h"
#include "platform/SharedMemory.h"

namespace orlimbex {
namespace {

constexpr std::size_t kRecordSize = 80;
constexpr std::size_t kNameSize = 72;

std::string LibraryPath() {
  const char* bin = std::getenv("ORLIMBEX_BIN");
  return (bin != nullptr ? std::string(bin) : ExecutableDirectory() + "/../bin") +
         "/libZentrivo.so";
}

// Loads the built library and points it at a tags object owned by this test.
class TagApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = std::make_unique<TTagApiLibrary>(LibraryPath());
    ASSERT_TRUE(library_->Loaded()) << LibraryPath();
    // The same loaded copy, for the functions the driver never calls.
    self_ = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self_, nullptr);
    auto setName =
        reinterpret_cast<TZentrivo_SetObjectName>(dlsym(self_, "Zentrivo_SetObjectName"));
    ASSERT_NE(setName, nullptr);
    ASSERT_EQ(setName(objectName_.c_str()), 0);
  }
  void TearDown() override {
    TSharedMemory::Remove(objectName_);
    if (self_ != nullptr) dlclose(self_);
  }

  template <typename Function>
  Function Symbol(const char* name) {
    return reinterpret_cast<Function>(dlsym(self_, name));
  }

  // A database of the given tags; `size` 0 makes it exactly as large as the records need.
  void CreateTags(const std::vector<std::pair<std::string, double>>& tags, std::size_t size = 0) {
    if (size == 0) size = 8 + kRecordSize * tags.size();
    tags_ = TSharedMemory::Create(objectName_, size);
    ASSERT_NE(tags_, nullptr);
    std::memcpy(tags_->Data(), "ZTAG", 4);
    SetCount(static_cast<uint32_t>(tags.size()));
    for (std::size_t i = 0; i < tags.size(); ++i) {
      const std::string& name = tags[i].first;
      std::memcpy(tags_->Data() + 8 + kRecordSize * i, name.data(),
                  std::min(name.size(), kNameSize));
      SetValue(i, tags[i].second);
    }
  }
  void SetCount(uint32_t count) { std::memcpy(tags_->Data() + 4, &count, 4); }
  void SetValue(std::size_t record, double value) {
    std::memcpy(tags_->Data() + 80 + kRecordSize * record, &value, sizeof(value));
  }

  int32_t IndexOf(const std::string& name) {
    int32_t index = -100;
    return library_->GetTagGlobalIndex(name, index) ? index : -1;
  }

  const std::string objectName_ = "/orlimbex-tags-test-" + std::to_string(getpid());
  std::unique_ptr<TTagApiLibrary> library_;
  std::unique_ptr<TSharedMemory> tags_;
  void* self_ = nullptr;
};

TEST_F(TagApiTest, InitAnswersWhetherAWellFormedDatabaseExists) {
  EXPECT_EQ(library_->InitLibrary(1234), 1);
  EXPECT_EQ(IndexOf("Pump"), -1);

  struct Case {
    const char* what;
    std::size_t size;
    const char* signature;
    int32_t expected;
  };
  for (const Case& c :
       {Case{"shorter than the header", 4, "ZTAG", 1},
        Case{"wrong signature", 8 + kRecordSize, "ZTAF", 1}, Case{"header only", 8, "ZTAG", 0},
        Case{"one record", 8 + kRecordSize, "ZTAG", 0}}) {
    tags_ = TSharedMemory::Create(objectName_, c.size);
    ASSERT_NE(tags_, nullptr);
    std::memcpy(tags_->Data(), c.signature, std::min<std::size_t>(4, c.size));
    EXPECT_EQ(library_->InitLibrary(1234), c.expected) << c.what;
  }
  EXPECT_EQ(library_->DoneLibrary(), 0);
}

TEST_F(TagApiTest, ObjectAppearingAfterInitIsFoundByLaterCalls) {
  EXPECT_EQ(library_->InitLibrary(1234), 1);
  CreateTags({{"Pump", 3.0}});
  EXPECT_EQ(IndexOf("Pump"), 0);
}

TEST_F(TagApiTest, NamesMatchIgnoringAsciiCaseOnly) {
  const std::string full(kNameSize, 'N');  // fills the field: no NUL
  CreateTags({{"Pump1", 0}, {"Valve", 0}, {"\xCD\xE0\xF1\xEE\xF1", 0}, {full, 0}, {"pump1", 0}});
  ASSERT_EQ(library_->InitLibrary(1234), 0);
  const std::pair<std::string, int32_t> cases[] = {
      {"Pump1", 0},
      {"PUMP1", 0},  // the first of two equal names wins
      {"vALVE", 1},
      {"\xCD\xE0\xF1\xEE\xF1", 2},  // code page 1251 letters compare exactly
      {"\xED\xE0\xF1\xEE\xF1", -1},
      {std::string(kNameSize, 'n'), 3},
      {std::string(kNameSize + 1, 'n'), -1},
      {"Pump", -1},
      {"Valve ", -1},
      {"", -1},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(IndexOf(name), expected) << name;
  }
}

TEST_F(TagApiTest, ValuesAreReadLiveAndIndexesChecked) {
  CreateTags({{"A", 1.5}, {"B", -2.0}});
  ASSERT_EQ(library_->InitLibrary(1234), 0);
  double value = 0;
  ASSERT_TRUE(library_->GetTagValue(1, value));
  EXPECT_EQ(value, -2.0);
  SetValue(1, 7.25);
  ASSERT_TRUE(library_->GetTagValue(1, value));
  EXPECT_EQ(value, 7.25);

  for (int32_t index : {2, -1, -100, INT32_MAX, INT32_MIN}) {
    value = 99;
    EXPECT_FALSE(library_->GetTagValue(index, value)) << index;
    EXPECT_EQ(value, 99) << index;
  }
}

TEST_F(TagApiTest, CountIsCutToTheRecordsTheObjectHolds) {
  // Two whole records and most of a third.
  CreateTags({{"A", 1}, {"B", 2}}, 8 + kRecordSize * 3 - 1);
  std::memcpy(tags_->Data() + 8 + 2 * kRecordSize, "C", 1);
  SetCount(0xFFFFFFFFu);
  ASSERT_EQ(library_->InitLibrary(1234), 0);
  double value = 0;
  EXPECT_TRUE(library_->GetTagValue(1, value));
  EXPECT_EQ(value, 2);
  EXPECT_FALSE(library_->GetTagValue(2, value));
  EXPECT_EQ(IndexOf("C"), -1);

  // A count below the records present hides the rest.
  SetCount(1);
  EXPECT_EQ(IndexOf("A"), 0);
  EXPECT_EQ(IndexOf("B"), -1);
  EXPECT_FALSE(library_->GetTagValue(1, value));
}

TEST_F(TagApiTest, KernelReplacingTheObjectIsFollowed) {
  CreateTags({{"A", 1}});
  ASSERT_EQ(library_->InitLibrary(1234), 0);
  EXPECT_EQ(IndexOf("B"), -1);
  // A restarted kernel removes the object and makes a new one, here of the same size.
  CreateTags({{"B", 5}});
  EXPECT_EQ(IndexOf("B"), 0);
  double value = 0;
  EXPECT_TRUE(library_->GetTagValue(0, value));
  EXPECT_EQ(value, 5);
  TSharedMemory::Remove(objectName_);
  EXPECT_EQ(IndexOf("B"), -1);
}

TEST_F(TagApiTest, BadArgumentsAreRefusedWithoutWriting) {
  CreateTags({{"A", 1}});
  auto getInfo = Symbol<TAPI_GetTagInfoByName>("API_GetTagInfoByName");
  auto getValue = Symbol<TAPI_GetTagValueByGlobalIndex>("API_GetTagValueByGlobalIndex");
  ASSERT_NE(getInfo, nullptr);
  ASSERT_NE(getValue, nullptr);

  TagInfoRecord info{};
  info.Size = sizeof(info);
  EXPECT_NE(getInfo(nullptr, &info), 0);
  EXPECT_NE(getInfo("A", nullptr), 0);
  EXPECT_NE(getValue(0, nullptr), 0);

  // A record declaring itself too small for the answer is not written to.
  info.Size = 3670;
  info.GlobalIndex = -7;
  EXPECT_NE(getInfo("A", &info), 0);
  EXPECT_EQ(int32_t{info.GlobalIndex}, -7);  // a copy: the field is unaligned
  TagValueRecord record{};
  record.Size = 12;
  record.Value = -7;
  EXPECT_NE(getValue(0, &record), 0);
  EXPECT_EQ(double{record.Value}, -7);
}

TEST_F(TagApiTest, CallsFromSeveralThreadsWhileTheMappingChanges) {
  CreateTags({{"A", 1}, {"B", 2}, {"C", 3}});
  ASSERT_EQ(library_->InitLibrary(1234), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const char* names[] = {"A", "B", "C"};
      while (!stop) {
        int32_t index = -1;
        double value = 0;
        if (!library_->GetTagGlobalIndex(names[t % 3], index) || index != t % 3 ||
            !library_->GetTagValue(index, value) || value != index + 1) {
          ++wrong;
        }
      }
    });
  }
  // Each Done unmaps under the readers' feet; the next call maps again.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < end)
    library_->DoneLibrary();
  stop = true;
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(wrong, 0);
}

// Names of one width, so a name half gone (zeros where the kernel cut the object) can never
// match another tag's.
std::string NumberedTag(std::size_t number) {
  char name[16];
  std::snprintf(name, sizeof(name), "TAG%05zu", number);
  return name;
}

// The kernel may shrink the database at any moment, also between the library's look at its
// size and its reading. Readers on two threads look up and read the last tag while the
// database is cut to a stub and restored, over and over. Run in a child: a fault there shows
// as a failed test. The child exits with 1 when any answer was neither right nor a refusal.
TEST_F(TagApiTest, ADatabaseShrunkUnderTheReadersIsRefusedNotFaulted) {
  constexpr std::size_t kTags = 4096;  // large enough that a lookup takes a while
  std::vector<std::pair<std::string, double>> tags;
  for (std::size_t i = 0; i < kTags; ++i)
    tags.emplace_back(NumberedTag(i), i + 0.5);
  CreateTags(tags);
  const std::vector<uint8_t> image(tags_->Data(), tags_->Data() + tags_->Size());
  ASSERT_EQ(library_->InitLibrary(1234), 0);
  const int fd = shm_open(objectName_.c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);

  EXPECT_EXIT(
      {
        std::atomic<int> calls{0};
        std::atomic<int> wrong{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> readers;
        for (int t = 0; t < 2; ++t) {
          readers.emplace_back([&] {
            while (!stop) {
              int32_t index = -1;
              double value = 0;
              if (library_->GetTagGlobalIndex(NumberedTag(kTags - 1), index) &&
                  index != kTags - 1) {
                ++wrong;
              }
              // A value read just after the object grew back may still be the zero it grew with.
              if (library_->GetTagValue(kTags - 1, value) && value != kTags - 0.5 && value != 0) {
                ++wrong;
              }
              ++calls;
            }
          });
        }
        for (int cycle = 0; cycle < 200 || calls < 2000; ++cycle) {
          if (ftruncate(fd, 4) != 0 || ftruncate(fd, static_cast<off_t>(image.size())) != 0) {
            ++wrong;
          }
          std::memcpy(tags_->Data(), image.data(), image.size());  // whole again: not cut now
        }
        stop = true;
        for (std::thread& reader : readers)
          reader.join();
        std::exit(wrong == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");

  // Whole again, then cut for good to two records: what lies beyond is refused, what is left
  // is still read.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(image.size())), 0);
  std::memcpy(tags_->Data(), image.data(), image.size());
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(8 + kRecordSize * 2)), 0);
  close(fd);
  EXPECT_EQ(IndexOf(NumberedTag(1)), 1);
  EXPECT_EQ(IndexOf(NumberedTag(kTags - 1)), -1);
  double value = 99;
  EXPECT_FALSE(library_->GetTagValue(kTags - 1, value));
  EXPECT_EQ(value, 99);
  EXPECT_TRUE(library_->GetTagValue(1, value));
  EXPECT_EQ(value, 1.5);
}

TEST(TagApiLibraryTest, MissingOrForeignLibraryAnswersFailure) {
  for (const std::string& path : {LibraryPath() + ".missing", std::string("libm.so.6")}) {
    TTagApiLibrary library(path);
    EXPECT_FALSE(library.Loaded()) << path;
    EXPECT_NE(library.InitLibrary(1), 0);
    EXPECT_NE(library.DoneLibrary(), 0);
    int32_t index = 5;
    double value = 5;
    EXPECT_FALSE(library.GetTagGlobalIndex("A", index));
    EXPECT_FALSE(library.GetTagValue(0, value));
    EXPECT_EQ(index, 5);
    EXPECT_EQ(value, 5);
  }
}

}  // namespace
}  // namespace orlimbex
