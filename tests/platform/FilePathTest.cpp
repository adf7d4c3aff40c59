// A project in a folder whose name is not ASCII, as a Russian integrator's is: every way the
// driver turns a path text into a file finds its files, and the path shows as it was typed.
#include "platform/FilePath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>

#include "base/BoundedFile.h"
#include "engine/DeviceList.h"
#include "platform/PrivateProfile.h"
#include "platform/Process.h"
#include "tests/support/PlainDeviceFactory.h"

namespace orlimbex {
namespace {

namespace fs = std::filesystem;

// Names that a Latin-1 reading of a path text gets wrong: Russian letters, or the euro sign
// where the system's code page has no Russian letters (a Western Windows).
const char* const kNames[] = {"Проект Насосная", "Caf\u00e9 \u20ac"};
// A letter that no single-byte code page has.
constexpr char kForeignName[] = "Пульт \u0F00";

const std::string kSettings = "[server]\r\ndelay_on_start=7\r\n";
const std::string kDeviceList = "<Varnuxel ThreadOnPort=\"True\"></Varnuxel>";
constexpr std::uintmax_t kBound = 1024;

std::string Utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path PathFromUtf8(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// The files are made and read back through std::filesystem with wide (Windows) or UTF-8
// (Linux) names, which know nothing of path texts.
class FilePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = fs::temp_directory_path() / ("orlimbex-path-" + std::to_string(GetCurrentProcessId()));
    fs::create_directory(top_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }

  // The folder top_/name with the files of a project; its path text.
  std::string MakeProject(const std::string& name) {
    const fs::path folder = top_ / PathFromUtf8(name);
    fs::create_directory(folder);
    std::ofstream(folder / "Orlimbex.ini", std::ios::binary) << kSettings;
    std::ofstream(folder / "Orlimbex.cfg", std::ios::binary) << kDeviceList;
    return PathTextFromUtf8(Utf8(folder));
  }

  std::string ReadBack(const std::string& name) {
    std::ifstream in(top_ / PathFromUtf8(name) / "Orlimbex.cfg", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path top_;
};

std::string Beside(const std::string& folder, const char* name) {
  return PathText(FilePath(folder) / name);
}

TEST_F(FilePathTest, EveryFileOfAProjectInAFolderWithLettersBeyondAsciiIsFound) {
  // The first name the system's path texts can hold; a path that does not exist yet has no
  // short name to stand in for it.
  std::string name;
  for (const char* candidate : kNames) {
    if (PathTextFromUtf8(Utf8(top_ / PathFromUtf8(candidate))).empty()) continue;
    name = candidate;
    break;
  }
  ASSERT_FALSE(name.empty()) << "the system's code page holds none of the sample names";

  struct Case {
    const char* what;
    std::string folderName;
    std::function<bool(const std::string& folder)> found;
  };
  const Case cases[] = {
      {"a file read whole (device list, device description)", name,
       [](const std::string& folder) {
         std::string bytes;
         return ReadBoundedFile(Beside(folder, "Orlimbex.cfg"), kBound, bytes) ==
                    TFileReadResult::Read &&
                bytes == kDeviceList;
       }},
      {"the settings file", name,
       [](const std::string& folder) {
         const TPrivateProfile settings(Beside(folder, "Orlimbex.ini"));
         return settings.ReadInteger("server", "delay_on_start", -1) == 7;
       }},
      {"the device list saved over itself", name,
       [&](const std::string& folder) {
         test::TPlainDeviceFactory factory;
         TDeviceList list(factory, nullptr);
         const std::string file = Beside(folder, "Orlimbex.cfg");
         return list.LoadFromFile(file) && list.SaveToFile(file) &&
                ReadBack(name).find("ThreadOnPort=\"True\"") != std::string::npos;
       }},
      {"a folder with a letter no single-byte code page has (by its short name)", kForeignName,
       [](const std::string& folder) {
         std::string bytes;
         return ReadBoundedFile(Beside(folder, "Orlimbex.cfg"), kBound, bytes) ==
                TFileReadResult::Read;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = MakeProject(c.folderName);
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(c.found(folder));
  }
}

#ifdef _WIN32
// Rather than a name with "?" for the letter, which would be another file.
TEST_F(FilePathTest, AMissingPathWithALetterTheCodePageLacksHasNoPathText) {
  EXPECT_EQ(PathTextFromUtf8(Utf8(top_ / PathFromUtf8(kForeignName))), "");
}
#endif

TEST_F(FilePathTest, APathTextShowsAsTyped) {
  for (const char* name : kNames) {
    const std::string typed = Utf8(top_ / PathFromUtf8(name));
    const std::string text = PathTextFromUtf8(typed);
    if (text.empty()) continue;  // the system's code page lacks its letters
    SCOPED_TRACE(name);
    EXPECT_EQ(Utf8FromPathText(text), typed);
  }
}

}  // namespace
}  // namespace orlimbex
