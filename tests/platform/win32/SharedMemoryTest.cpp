// Named file mappings: made here, opened by the peer process as the driver opens the kernel's.
// Every name carries this process's id, so that runs side by side never meet; each goes with the
// last handle to its object, at the end of its test at the latest.
#include "platform/SharedMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/Process.h"
#include "platform/win32/WindowsApi.h"
#include "tests/platform/win32/PeerProcess.h"

namespace orlimbex {
namespace {

using test::TPeerProcess;

// Not a whole number of pages, so that the opener's rounding shows.
constexpr std::size_t kCreatedSize = 10000;

std::string UniqueName(const std::string& what) {
  return "OrlimbexTest-" + std::to_string(GetCurrentProcessId()) + "-" + what;
}

bool AllZero(const TSharedMemory& memory) {
  return std::all_of(memory.Data(), memory.Data() + memory.Size(),
                     [](uint8_t byte) { return byte == 0; });
}

TEST(SharedMemoryTest, AnotherProcessReadsWhatWasWrittenAndAnswers) {
  const std::string name = UniqueName("shared");
  const auto memory = TSharedMemory::Create(name, kCreatedSize);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->Size(), kCreatedSize);
  std::strcpy(reinterpret_cast<char*>(memory->Data()), "written by the test");

  TPeerProcess peer("map " + name + " answered");
  ASSERT_TRUE(peer.Started());
  const std::string sizeLine = peer.NextLine();
  EXPECT_EQ(peer.NextLine(), "read written by the test");
  EXPECT_EQ(peer.ExitCode(), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(memory->Data() + test::kPeerReplyOffset), "answered");

  // The opener can only learn the view's size: the object's, rounded up to whole pages.
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  ASSERT_EQ(sizeLine.rfind("size ", 0), 0u) << sizeLine;
  const std::size_t seen = std::stoul(sizeLine.substr(5));
  EXPECT_GE(seen, kCreatedSize);
  EXPECT_LT(seen, kCreatedSize + system.dwPageSize);
  EXPECT_EQ(seen % system.dwPageSize, 0u) << seen;
}

TEST(SharedMemoryTest, NameThatDoesNotExistOpensNothing) {
  const std::string name = UniqueName("absent");
  EXPECT_FALSE(TSharedMemory::Exists(name));
  EXPECT_EQ(TSharedMemory::OpenExisting(name), nullptr);
  EXPECT_EQ(TSharedMemory::OpenExisting(name, false), nullptr);
  // Opening never creates it.
  EXPECT_FALSE(TSharedMemory::Exists(name));
  EXPECT_EQ(TSharedMemory::Create(name, 0), nullptr);
  EXPECT_FALSE(TSharedMemory::Exists(name));
}

// A Windows name lasts while any handle to its object is open, whoever holds it, and nothing
// else takes it away.
TEST(SharedMemoryTest, NameLastsAsLongAsAHandleToItsObject) {
  const std::string name = UniqueName("lifetime");
  auto created = TSharedMemory::Create(name, kCreatedSize);
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(AllZero(*created));
  EXPECT_EQ(TSharedMemory::Create(name, kCreatedSize), nullptr);
  EXPECT_TRUE(TSharedMemory::Remove(name));
  EXPECT_TRUE(TSharedMemory::Exists(name));

  created->Data()[kCreatedSize - 1] = 0x5A;
  auto opened = TSharedMemory::OpenExisting(name, false);
  ASSERT_NE(opened, nullptr);
  created.reset();
  EXPECT_TRUE(TSharedMemory::Exists(name));
  EXPECT_EQ(opened->Data()[kCreatedSize - 1], 0x5A);
  opened.reset();
  EXPECT_FALSE(TSharedMemory::Exists(name));

  // The name is free again, for a new object with nothing of the old one.
  const auto again = TSharedMemory::Create(name, kCreatedSize);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(AllZero(*again));
}

}  // namespace
}  // namespace orlimbex
