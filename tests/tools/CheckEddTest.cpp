/*
 * Runs check-edd on description files written to a temporary directory and compares the dump it
 * prints and its exit status. The status is 0 for a file it loads, 1 for a refused or missing
 * file, and 2, with a usage text, when the arguments are wrong.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TempDirectory.h"
#include "tests/tools/ToolRunner.h"

namespace {

using orlimbex::testing::RunResult;
using orlimbex::testing::RunTool;

class CheckEddTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(directory.empty()); }

  // Returns the file's full path, which the tests pass to the tool.
  std::string Write(const std::string& name, const std::string& bytes) {
    return temp.Write(name, bytes);
  }

  orlimbex::test::TTempDirectory temp{"orlimbex-check-edd"};
  const std::string directory = temp.Path();
};

// The expected dump lists Pump before the device declared first. It fills values the file omits
// (request function 3, subitem type 0, an empty expression), prints the command's wait as sleep,
// and escapes quotes and backslashes inside expressions; the comment line before the root is
// accepted.
TEST_F(CheckEddTest, PrintsTheDescriptionsInFileObjectOrder) {
  // "\xCD\xE0\xF1\xEE\xF1" is "Насос" in code page 1251, as the file stores it.
  const std::string path = Write(
      "ok.edd",
      "; sample\r\n"
      "<EDDV3_Quorvantis>\r\n"
      " <device name=\"\xCD\xE0\xF1\xEE\xF1\"/>\r\n"
      " <device name=\"Pump\">\r\n"
      "  <requestlist>\r\n"
      "   <request name=\"holding\" address=\"0\" size=\"10\">\r\n"
      "    <datablock>\r\n"
      "     <item name=\"Speed\" type=\"word\" proc=\"value\" qvaddress=\"0\" "
      "expression=\"%VALUE%*0.1\"/>\r\n"
      "     <item name=\"Flags\" type=\"16u\" proc=\"bitset\" qvaddress=\"1\">\r\n"
      "      <subitem name=\"Bit0\" proc=\"value\" qvaddress=\"5\" expression='\"a\\b\"'/>\r\n"
      "     </item>\r\n"
      "    </datablock>\r\n"
      "   </request>\r\n"
      "  </requestlist>\r\n"
      "  <commands>\r\n"
      "   <command type=\"word\" qvaddress=\"10\">\r\n"
      "    <write address=\"20\" function=\"6\" wait=\"15\"/>\r\n"
      "   </command>\r\n"
      "  </commands>\r\n"
      " </device>\r\n"
      "</EDDV3_Quorvantis>\r\n");
  const RunResult result = RunTool("check-edd '" + path + "'");
  EXPECT_EQ(result.output,
            "device \"Pump\"\n"
            "  request 0 \"holding\" function 3 address 0 size 10\n"
            "    item \"Speed\" type 4 proc 2 qvaddress 0 expression \"%VALUE%*0.1\"\n"
            "    item \"Flags\" type 4 proc 1 qvaddress 1 expression \"\"\n"
            "      subitem \"Bit0\" type 0 proc 2 qvaddress 5 expression \"\\\"a\\\\b\\\"\"\n"
            "  command qvaddress 10 type 4\n"
            "    action 0 function 6 address 20 expression \"\" sleep 15\n"
            "device \"Насос\"\n");
  EXPECT_EQ(result.status, 0);
}

TEST_F(CheckEddTest, PrintsTheLoadErrorAndFails) {
  const std::string path = Write("bad.edd",
                                 "<EDDV3_Quorvantis><device name=\"D\"><requestlist>\n"
                                 "<request name=\"r\" address=\"0\"/>\n"
                                 "</requestlist></device></EDDV3_Quorvantis>\n");
  const RunResult bad = RunTool("check-edd '" + path + "'");
  // A refused file prints only the loader's error line, which quotes the offending element, and
  // none of the dump.
  EXPECT_EQ(bad.output, "-1 XML ERROR: <request name=\"r\" address=\"0\"/>\n");
  EXPECT_EQ(bad.status, 1);

  const RunResult missing = RunTool("check-edd '" + directory + "/missing.edd'");
  EXPECT_NE(missing.output.find("no such file"), std::string::npos) << missing.output;
  EXPECT_EQ(missing.status, 1);
}

TEST(CheckEddUsageTest, MisuseIsRefusedWithUsage) {
  // No path, two paths and an empty path are all refused with status 2, which sets them apart from
  // the status 1 that files failing to load get.
  for (const char* arguments : {"check-edd", "check-edd a b", "check-edd ''"}) {
    const RunResult result = RunTool(arguments);
    EXPECT_EQ(result.status, 2) << arguments;
    EXPECT_NE(result.output.find("usage"), std::string::npos) << arguments;
  }
}

}  // namespace
