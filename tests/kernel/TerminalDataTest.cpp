/*
 * Checks TTerminalDataClass, a text buffer that joins lines with CR LF, rejects any line that
 * would bring it to 40959 characters, and empties on Clear. It also checks two formatters:
 * PrintableFrame turns every byte into a bracketed hex pair, and ReadableBytes keeps printable
 * text and brackets everything else.
 */
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "kernel/TerminalDataClass.h"

namespace orlimbex {
namespace {

TEST(TerminalDataTest, LinesAreSeparatedByCrLfOnly) {
  TTerminalDataClass terminal;
  EXPECT_EQ(terminal.GetText(), "");
  terminal.AddLine("first");
  terminal.AddLine("second");
  EXPECT_EQ(terminal.GetText(), "first\r\nsecond");

  terminal.Clear();
  EXPECT_EQ(terminal.GetText(), "");
  terminal.AddLine("again");
  EXPECT_EQ(terminal.GetText(), "again");
}

// The text after appending, CR LF included, must stay below 40959 characters; a line that
// does not fit is dropped whole, never cut.
TEST(TerminalDataTest, LineThatWouldReachTheLimitIsDroppedWhole) {
  struct Case {
    std::size_t held;  // characters already in the buffer (0: empty, so no CR LF)
    std::size_t line;
    bool appended;
  };
  // Traced: 40950 held plus a CR LF plus 6 gives 40958, which is kept; with 7 it reaches 40959 and
  // is dropped. An empty line after 40956 gives 40958 and is kept; after 40957 it is dropped.
  const Case cases[] = {
      {0, 40958, true},  {0, 40959, false}, {40950, 6, true},
      {40950, 7, false}, {40956, 0, true},  {40957, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "held " << c.held << ", line " << c.line);
    TTerminalDataClass terminal;
    // A case with held 0 adds nothing here, so the next line goes into an empty buffer and gets no
    // CR LF.
    if (c.held > 0) terminal.AddLine(std::string(c.held, 'a'));
    ASSERT_EQ(terminal.GetText().size(), c.held);
    terminal.AddLine(std::string(c.line, 'b'));
    const std::size_t separator = c.held > 0 ? 2 : 0;
    EXPECT_EQ(terminal.GetText().size(), c.appended ? c.held + separator + c.line : c.held);
  }
}

TEST(TerminalDataTest, FullTerminalStaysFullUntilCleared) {
  TTerminalDataClass terminal;
  // At 40958 characters even an empty line would add a CR LF and reach 40960, so both of the next
  // lines are rejected.
  terminal.AddLine(std::string(40958, 'a'));
  terminal.AddLine("");
  terminal.AddLine("x");
  EXPECT_EQ(terminal.GetText(), std::string(40958, 'a'));
  terminal.Clear();
  terminal.AddLine("x");
  EXPECT_EQ(terminal.GetText(), "x");
}

TEST(TerminalDataTest, PrintableFrameShowsEveryByteInHex) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {":01", "(3A)(30)(31)"},
      {std::string("\xFF\x00\r\n", 4), "(FF)(00)(0D)(0A)"},
  };
  for (const auto& [frame, printable] : cases)
    EXPECT_EQ(PrintableFrame(frame), printable);
}

TEST(TerminalDataTest, ReadableBytesKeepTextAndShowTheRest) {
  // Only a CR directly followed by LF becomes (CRLF). A lone CR, a lone LF, "\n\r" and
  // non-printable bytes show as hex.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {":01030400\r\n", ":01030400(CRLF)"},
      {std::string(":\xFF\x00\r\r\n~", 7), ":(FF)(00)(0D)(CRLF)~"},
      {"\n\r", "(0A)(0D)"},
  };
  for (const auto& [bytes, readable] : cases)
    EXPECT_EQ(ReadableBytes(bytes), readable) << readable;
}

}  // namespace
}  // namespace orlimbex
