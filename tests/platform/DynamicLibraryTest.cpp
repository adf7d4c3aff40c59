/*
 * Checks TDynamicLibrary against the system loader. Symbol returns what dlsym gives for the same
 * library, and null when closed or for an unknown name. Close, a failed reopen, the destructor and
 * Unload each leave the library unmapped.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/Programs.h"

namespace orlimbex {
namespace {

// The tag library of this build, which nothing else in this test program loads: whether it is
// still mapped shows whether an unload really happened.
class DynamicLibraryTest : public ::testing::Test {
 protected:
  const std::string path_ = test::BinaryDir() + "/" + DynamicLibraryFileName("Zentrivo");

  bool StillLoaded() const {
    // RTLD_NOLOAD succeeds only for a library already mapped and takes a reference; the dlclose
    // gives that reference back so the probe does not keep the library loaded.
    void* probe = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (probe == nullptr) return false;
    dlclose(probe);
    return true;
  }
};

TEST_F(DynamicLibraryTest, FileNameFollowsTheSystemsCustom) {
  EXPECT_EQ(DynamicLibraryFileName("Zentrivo"), "libZentrivo.so");
}

TEST_F(DynamicLibraryTest, ExportsResolveWhileOpenAndTheLibraryGoesOnClose) {
  TDynamicLibrary library;
  EXPECT_FALSE(library.IsOpen());
  EXPECT_EQ(library.Symbol("API_InitLibrary"), nullptr);
  ASSERT_TRUE(library.Open(path_)) << path_;
  EXPECT_TRUE(library.IsOpen());
  EXPECT_TRUE(StillLoaded());

  // A second handle to the same mapping supplies the addresses to compare; it is closed before
  // Close so that the later unload check can succeed.
  void* same = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(same, nullptr);
  for (const char* name : {"API_InitLibrary", "API_DoneLibrary", "API_GetTagInfoByName",
                           "API_GetTagValueByGlobalIndex"}) {
    EXPECT_NE(library.Symbol(name), nullptr) << name;
    EXPECT_EQ(library.Symbol(name), dlsym(same, name)) << name;
  }
  dlclose(same);
  EXPECT_EQ(library.Symbol("API_NoSuchFunction"), nullptr);

  library.Close();
  EXPECT_FALSE(library.IsOpen());
  EXPECT_EQ(library.Symbol("API_InitLibrary"), nullptr);
  EXPECT_FALSE(StillLoaded());
  library.Close();  // a second close has nothing left to do
}

TEST_F(DynamicLibraryTest, ReopeningReleasesTheEarlierLibraryEvenWhenTheNewOneFails) {
  TDynamicLibrary library;
  ASSERT_TRUE(library.Open(path_));
  EXPECT_FALSE(library.Open(path_ + ".missing"));
  EXPECT_FALSE(library.IsOpen());
  EXPECT_FALSE(StillLoaded());
}

TEST_F(DynamicLibraryTest, DestructorAndUnloadByHandleBothUnload) {
  {
    TDynamicLibrary library;
    ASSERT_TRUE(library.Open(path_));
  }
  EXPECT_FALSE(StillLoaded());

  // A handle from dlopen itself shows that Unload works without a TDynamicLibrary.
  void* handle = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  TDynamicLibrary::Unload(handle);
  EXPECT_FALSE(StillLoaded());
}

}  // namespace
}  // namespace orlimbex
