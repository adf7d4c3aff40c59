/*
 * Runs the built orlimbex-tool with tables of shell-quoted arguments and compares each run's
 * combined stdout and stderr text and its exit status exactly with the row's values. Exit status 0
 * comes with a result, 1 with an evaluation or frame-building error, and 2 with misuse, which must
 * also print a usage text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/tools/ToolRunner.h"

namespace {

using orlimbex::testing::RunResult;
using orlimbex::testing::RunTool;

struct ToolCase {
  const char* arguments;
  const char* output;
  int status;
};

// Worked values: 2^3^2 gives 64, so powers group from the left ((2^3)^2, not 2^9 = 512).
// Swap16(4660) swaps the bytes of 0x1234 into 0x3412 = 13330. GetByteFromInt32(66051,1) takes byte
// 1 of 0x010203, which is 2. The placeholder is found in either letter case, and a 17-digit value
// prints with 15 significant digits.
TEST(OrlimbexToolTest, EvalPrintsKindAndValueOrTheMessage) {
  const ToolCase cases[] = {
      {"eval '2^3^2'", "Double 64\n", 0},
      {"eval '%VALUE%*2' --value 0.1", "Double 0.2\n", 0},
      {"eval --value 12345678901234567 '%value%'", "Double 1.23456789012346E16\n", 0},
      {"eval 'Swap16(4660)'", "Integer 13330\n", 0},
      {"eval 'ShiftRight(256,4)'", "Word 16\n", 0},
      {"eval 'GetByteFromInt32(66051,1)'", "Byte 2\n", 0},
      {"eval '1<2'", "Boolean True\n", 0},
      {"eval \"'ab'+'cd'\"", "String abcd\n", 0},
      {"eval \"'Температура '+'OK'\"", "String Температура OK\n", 0},
      {"eval '[15.03.2024]'", "Date 15.03.2024\n", 0},
      {"eval '[abc]'", "Empty\n", 0},
      {"eval ''", "Null\n", 0},
      {"eval '1/0'", "TEvaluation:: Ошибка деления на ноль.\n", 1},
      {"eval 'Max(1,2'", ") не найдена\n", 1},
  };
  for (const ToolCase& c : cases) {
    const RunResult result = RunTool(c.arguments);
    EXPECT_EQ(result.output, c.output) << c.arguments;
    EXPECT_EQ(result.status, c.status) << c.arguments;
  }
}

// Each frame ends in an LRC, the two's complement of its byte sum: 01+03+00+00+00+02 = 6 gives FA.
// For write 16, 65538 = 0x00010002 goes out low word first as 0002 0001.
TEST(OrlimbexToolTest, FrameBuildsRequestsAndChecksReplies) {
  const ToolCase cases[] = {
      {"frame read 1 3 0 2", ":010300000002FA\\r\\n\n", 0},
      {"frame read '$11' 4 '$10' 1", ":110400100001DA\\r\\n\n", 0},
      {"frame write 1 16 10 65538", ":0110000A00020400020001DC\\r\\n\n", 0},
      {"frame write 1 6 10 2.5", ":0106000A0002ED\\r\\n\n", 0},
      {"frame write 1 3 10 5", "ERROR::Unsupported MODBUS function! (3)\n", 1},
      {"frame check 1 ':010300000002FA\\r\\n'", "0\n", 0},
      {"frame check 1 ':010300000002FB'", "-9\n", 0},
      {"frame check 2 ':0183027A'", "-10\n", 0},
      {"frame check 1 ':01030400010002F5\\r\\n' --read", "0 00010002\n", 0},
      {"frame check 1 ':0183027A' --read", "-11\n", 0},
      // against the request it answers, as the driver checks
      {"frame check 1 ':01030000000AF2\\r\\n' --request ':01030000000AF2\\r\\n'",
       "-13\nreply does not answer the request: byte count 0, expected 20\n", 0},
      {"frame check 1 ':01040400010002F4' --request ':010300000002FA'",
       "-13\nreply does not answer the request: function 4, expected 3\n", 0},
      {"frame check 1 ':01030400010002F5' --request ':010300000002FA'", "0 00010002\n", 0},
      {"frame check 1 ':0106000A002AC5' --request ':0106000A002AC5'", "0\n", 0},
      {"frame check 1 ':0106000A002BC4' --request ':0106000A002AC5'",
       "-13\nreply does not answer the request: value 43, expected 42\n", 0},
  };
  for (const ToolCase& c : cases) {
    const RunResult result = RunTool(c.arguments);
    EXPECT_EQ(result.output, c.output) << c.arguments;
    EXPECT_EQ(result.status, c.status) << c.arguments;
  }
}

TEST(OrlimbexToolTest, MisuseIsRefusedWithUsage) {
  for (const char* arguments : {"", "eval", "eval 1 2", "eval 1 --value", "eval 1 --value x",
                                "frobnicate", "frame", "frame read 1 3 0", "frame write 1 6 x 1",
                                "frame check 1", "frame check 1 ':0103' --request ':0103'"}) {
    const RunResult result = RunTool(arguments);
    // Misuse of any command, including a reply too short to check, exits 2 and prints the usage.
    EXPECT_EQ(result.status, 2) << arguments;
    EXPECT_NE(result.output.find("usage"), std::string::npos) << arguments;
  }
}

}  // namespace
