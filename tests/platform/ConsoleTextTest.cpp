// The tools' text on its way out: a file or a pipe gets the UTF-8 bytes exactly, on both
// systems (what a Windows console gets is tested with the Windows layer).
#include "platform/ConsoleText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace orlimbex {
namespace {

struct TFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using TFile = std::unique_ptr<std::FILE, TFileCloser>;

std::string ReadAll(std::FILE* file) {
  std::rewind(file);
  std::string bytes;
  char chunk[256];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    bytes.append(chunk, got);
  return bytes;
}

TEST(ConsoleTextTest, AFileGetsTheUtf8BytesAsTheyStand) {
  const TFile file(std::tmpfile());
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(StreamIsConsole(file.get()));
  WriteText(file.get(), "Насос.Уровень\n");
  PrintText(file.get(), "%s = %d\n", "Уставка", 7);
  EXPECT_EQ(ReadAll(file.get()), "Насос.Уровень\nУставка = 7\n");
}

}  // namespace
}  // namespace orlimbex
