/*
 * Tests the plug-in record list. When the list is destroyed, each non-null library handle is
 * unloaded exactly once, in the list's sorted order. Records are kept sorted by trimmed,
 * case-sensitive name, or by class-id text, and a record whose key is already present is refused.
 * A plain list also closes a real shared library opened with dlopen. A subclass replaces the
 * unload step so that handles are recorded rather than closed, which lets most tests use made-up
 * pointer values.
 */
#include "kernel/EXTPlugsList.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Process.h"

namespace orlimbex {
namespace {

// Records unloads instead of calling dlclose on the made-up handles.
class RecordingPlugsList : public TEXTPlugsList {
 public:
  explicit RecordingPlugsList(std::vector<void*>& unloaded) : unloaded_(unloaded) {}
  // From the base destructor this class's UnloadLibrary is no longer reachable.
  ~RecordingPlugsList() override { FreeAll(); }

 protected:
  void UnloadLibrary(void* handle) override { unloaded_.push_back(handle); }

 private:
  // The test owns this vector and reads it after the list is gone, so it must outlive the list.
  std::vector<void*>& unloaded_;
};

// The resulting pointer is only compared and recorded, never dereferenced or passed to dlclose.
void* FakeHandle(uintptr_t n) {
  return reinterpret_cast<void*>(n);
}

std::vector<std::string> Names(const TEXTPlugsList& list) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < list.GetCount(); ++i)
    names.push_back(list.Item(i)->Name);
  return names;
}

// Inserts and answers whether the list took the record; a refused one is deleted here, as the
// caller still owns it.
bool Add(TEXTPlugsList& list, TEXTPlugRecord* record) {
  // Insert reports nothing, so whether the list took the record is judged by whether the count
  // grew.
  const int32_t before = list.GetCount();
  list.Insert(record);
  if (list.GetCount() > before) return true;
  delete record;
  return false;
}

// Records go in out of name order and one has a null handle; the expected unloads are 0x10 then
// 0x30, the handles of "alpha" and "gamma" in name order, and beta's null handle is skipped.
TEST(EXTPlugsListTest, DestructionUnloadsEachLibraryOnceInListOrder) {
  std::vector<void*> unloaded;
  {
    RecordingPlugsList list(unloaded);
    // ByClassId starts off, so this list orders by name.
    EXPECT_FALSE(list.ByClassId);
    ASSERT_TRUE(Add(list, new TEXTPlugRecord(FakeHandle(0x30), {}, "gamma")));
    ASSERT_TRUE(Add(list, new TEXTPlugRecord(nullptr, {}, "beta")));
    ASSERT_TRUE(Add(list, new TEXTPlugRecord(FakeHandle(0x10), {}, "alpha")));
  }
  EXPECT_EQ(unloaded, (std::vector<void*>{FakeHandle(0x10), FakeHandle(0x30)}));
}

TEST(EXTPlugsListTest, NamesCompareTrimmedAndCaseSensitive) {
  std::vector<void*> unloaded;
  RecordingPlugsList list(unloaded);
  EXPECT_TRUE(Add(list, new TEXTPlugRecord(nullptr, {}, "beta")));
  EXPECT_TRUE(Add(list, new TEXTPlugRecord(nullptr, {}, "alpha")));
  EXPECT_TRUE(Add(list, new TEXTPlugRecord(nullptr, {}, "Alpha")));
  EXPECT_TRUE(Add(list, new TEXTPlugRecord(nullptr, {}, "\xC0lpha")));  // code page 1251 "А"
  // Trimmed of its spaces and tab it equals "beta", so it is refused and Add deletes it.
  EXPECT_FALSE(Add(list, new TEXTPlugRecord(nullptr, {}, "  beta\t")));
  // The order is plain unsigned byte order: 'A' (0x41) comes before 'a' (0x61), and the 0xC0 lead
  // byte sorts after every ASCII name.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Alpha", "alpha", "beta", "\xC0lpha"}));
}

TEST(EXTPlugsListTest, ClassIdsCompareInRegistryTextForm) {
  // In memory 0x100 starts with a smaller byte than 0xFF, but its text sorts after.
  const TClassId high{0x00000100, 0, 0, {}};
  const TClassId low{0x000000FF, 0, 0, {}};
  std::vector<void*> unloaded;
  RecordingPlugsList list(unloaded);
  list.ByClassId = true;
  EXPECT_TRUE(Add(list, new TEXTPlugRecord(nullptr, high, "same")));
  EXPECT_TRUE(Add(list, new TEXTPlugRecord(nullptr, low, "same")));
  // This has the same class id as the first record but a different name, and it is refused, so
  // with ByClassId set the name plays no part in the key.
  EXPECT_FALSE(Add(list, new TEXTPlugRecord(nullptr, high, "other")));
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.Item(0)->ClassId.Data1, 0xFFu);
  EXPECT_EQ(list.Item(1)->ClassId.Data1, 0x100u);

  const TClassId dispatch{0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  // Every field is zero-padded, and the first two bytes of the trailing array form their own group
  // before the last six.
  EXPECT_EQ(ClassIdText(dispatch), "{00020400-0000-0000-C000-000000000046}");
  const TClassId mixed{0xDEADbeef, 0xabcd, 0x0F1e, {0x9a, 0xb0, 1, 2, 3, 4, 5, 0xff}};
  // Hex digits come out uppercase whatever the case of the literal: 0xabcd gives ABCD and 0x0F1e
  // gives 0F1E.
  EXPECT_EQ(ClassIdText(mixed), "{DEADBEEF-ABCD-0F1E-9AB0-0102030405FF}");
}

TEST(EXTPlugsListTest, RealLibraryIsClosed) {
  // ORLIMBEX_BIN overrides where the library is looked for; without it, ../bin beside the test
  // executable is used.
  const char* bin = std::getenv("ORLIMBEX_BIN");
  const std::string path =
      (bin != nullptr ? std::string(bin) : ExecutableDirectory() + "/../bin") + "/libZentrivo.so";
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  {
    TEXTPlugsList list;
    list.Insert(new TEXTPlugRecord(handle, {}, "zentrivo"));
  }
  // RTLD_NOLOAD returns a handle only if the library is still loaded, so null means the list's
  // destruction dropped the last reference; a non-null result adds a reference, which is given
  // back below.
  void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(still, nullptr);
  if (still != nullptr) dlclose(still);
}

}  // namespace
}  // namespace orlimbex
