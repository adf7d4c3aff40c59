// A Windows console shows characters, whatever its code page: the tools' UTF-8 text reaches it
// as characters, while a file or a pipe is never taken for a console.
#include "platform/ConsoleText.h"

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/win32/WindowsApi.h"

namespace orlimbex {
namespace {

constexpr int kPipeSize = 4096;

// A console of the test's own, written through a stream as the tools write standard output.
class WindowsConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A process has one console at most: leave whatever it was given.
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    // A console mode can be read only through a handle that may also read.
    const HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(screen, INVALID_HANDLE_VALUE);
    screen_ = screen;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(screen), _O_WRONLY);
    ASSERT_GE(descriptor, 0);
    console_ = _fdopen(descriptor, "w");
    ASSERT_NE(console_, nullptr);
  }
  void TearDown() override {
    if (console_ != nullptr) std::fclose(console_);  // closes the screen's handle too
    FreeConsole();
  }

  // What the console shows from its start, once the stream has given it everything.
  std::wstring Screen(std::size_t length) const {
    std::fflush(console_);
    std::wstring text(length, L'\0');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(screen_, text.data(), static_cast<DWORD>(length), COORD{0, 0},
                                &read);
    text.resize(read);
    return text;
  }

  HANDLE screen_ = INVALID_HANDLE_VALUE;
  std::FILE* console_ = nullptr;
};

TEST_F(WindowsConsoleTest, OnlyAConsoleIsTakenForOne) {
  int ends[2] = {-1, -1};
  ASSERT_EQ(_pipe(ends, kPipeSize, _O_BINARY), 0);
  std::FILE* pipe = _fdopen(ends[1], "w");
  std::FILE* file = std::tmpfile();
  std::FILE* nothing = std::fopen("NUL", "w");
  struct Case {
    const char* what;
    std::FILE* stream;
    bool console;
  };
  const Case cases[] = {
      {"a console", console_, true},
      {"a pipe", pipe, false},
      {"a file", file, false},
      {"the NUL device", nothing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.stream, nullptr);
    EXPECT_EQ(StreamIsConsole(c.stream), c.console);
  }
  for (std::FILE* stream : {pipe, file, nothing})
    if (stream != nullptr) std::fclose(stream);
  _close(ends[0]);
}

TEST_F(WindowsConsoleTest, AConsoleShowsTheCharactersOfUtf8Text) {
  std::fputs("Pump: ", console_);  // what the stream still holds comes first
  WriteText(console_, "Насос ");
  PrintText(console_, "%s = %d", "Уровень", 7);
  const std::wstring expected = L"Pump: Насос Уровень = 7";
  EXPECT_EQ(Screen(expected.size()), expected);
}

}  // namespace
}  // namespace orlimbex
