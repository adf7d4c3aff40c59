/*
 * Runs check-cfg over a temporary directory holding Orlimbex.edd and Orlimbex.cfg, and compares
 * the report it prints and its exit status. The first test expects the whole report for a
 * two-device list, including header and device fields the file leaves out, with code-page 1251
 * names printed as UTF-8. The second walks a table of broken or missing files, each expecting a
 * message fragment and status 1.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempDirectory.h"
#include "tests/tools/ToolRunner.h"

namespace {

using orlimbex::testing::RunResult;
using orlimbex::testing::RunTool;

// "\xCD\xE0\xF1\xEE\xF1" is "Насос" in code page 1251, as the files store it.
const char kDescriptions[] =
    "<EDDV3_Quorvantis>\r\n"
    " <device name=\"Pump\"/>\r\n"
    " <device name=\"\xCD\xE0\xF1\xEE\xF1\"/>\r\n"
    "</EDDV3_Quorvantis>\r\n";

// The second device is RS232, disabled and has no ReqwestInterval. Its RequestType comes from the
// argument, so a test can name a loaded description, an unloaded one, or one whose name is stored
// in code page 1251.
std::string ListFile(const std::string& secondRequestType) {
  return "<Varnuxel ThreadOnPort=\"True\" AutoRunServer=\"0\" >\r\n"
         "   <device>\r\n"
         "      <session DeviceName=\"\xCD\xE0\xF1\xEE\xF1\" RoutingPrefix=\"P1\" "
         "DeviceAddress=\"3\" TypeOfConnection=\"TCP/RTU\" DeviceIPAddress=\"10.0.0.5\" "
         "IPPort=\"502\" ReqwestInterval=\"500\" Enabled=\"TRUE\" RequestType=\"Pump\" />\r\n"
         "   </device>\r\n"
         "   <device>\r\n"
         "      <session DeviceName=\"Valve\" RoutingPrefix=\"P2\" DeviceAddress=\"4\" "
         "TypeOfConnection=\"RS232\" RS232Port=\"/dev/ttyUSB0\" Enabled=\"FALSE\" "
         "RequestType=\"" +
         secondRequestType +
         "\" />\r\n"
         "   </device>\r\n"
         "</Varnuxel>\r\n";
}

class CheckCfgTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(directory.empty()); }

  void Write(const std::string& name, const std::string& bytes) const { temp.Write(name, bytes); }
  RunResult Check() const { return RunTool("check-cfg '" + directory + "'"); }

  orlimbex::test::TTempDirectory temp{"orlimbex-check-cfg"};
  // Members initialize in declaration order, so temp exists before its path is copied here.
  // Declaring directory first would leave it empty, and SetUp would then stop every test.
  const std::string directory = temp.Path();
};

// No file line gives ErrorMngrDisabled, GeneralCommandInterval, CheckServerInterval or the second
// device's interval of 2000, so the expected text pins the defaults the tool reports.
TEST_F(CheckCfgTest, PrintsTheHeaderAndEveryDevice) {
  Write("Orlimbex.edd", kDescriptions);
  Write("Orlimbex.cfg", ListFile("\xCD\xE0\xF1\xEE\xF1"));
  const RunResult result = Check();
  EXPECT_EQ(result.output,
            "header ThreadOnPort True ErrorMngrDisabled False GeneralCommandInterval 6000 "
            "AutoRunServer False CheckServerInterval 60\n"
            "device 0 \"Насос\" prefix \"P1\" address 3 connection \"TCP/RTU\" address "
            "\"10.0.0.5\" port 502 interval 500 enabled True request \"Pump\" loaded\n"
            "device 1 \"Valve\" prefix \"P2\" address 4 connection \"RS232\" port "
            "\"/dev/ttyUSB0\" interval 2000 enabled False request \"Насос\" loaded\n");
  EXPECT_EQ(result.status, 0);
}

TEST_F(CheckCfgTest, FailuresAreExplainedAndFail) {
  struct Case {
    const char* label;
    const char* descriptions;  // null: no file
    std::string list;          // empty: no file
    const char* expected;
  };
  const Case cases[] = {
      {"description not loaded", kDescriptions, ListFile("Other"),
       "RequestType \"Other\" names no description loaded from"},
      {"no description file", nullptr, ListFile("Pump"), "no description file"},
      {"description file refused",
       "<EDDV3_Quorvantis><device name=\"Pump\"><requestlist>\n"
       "<request name=\"r\" address=\"0\"/>\n"
       "</requestlist></device></EDDV3_Quorvantis>\n",
       ListFile("Pump"), "-1 XML ERROR: <request name=\"r\" address=\"0\"/>\n"},
      {"no device list file", kDescriptions, "", "the file does not exist"},
      {"root in other letter case", kDescriptions, "<varnuxel></varnuxel>",
       "the root element <varnuxel> is not <Varnuxel ...>"},
      {"empty device entry", kDescriptions, "<Varnuxel><device></device></Varnuxel>",
       "device entry 1 is refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Both files are removed before each row so that one row's files never reach the next;
    // removing a file that is not there is not an error.
    std::filesystem::remove(directory + "/Orlimbex.edd");
    std::filesystem::remove(directory + "/Orlimbex.cfg");
    if (c.descriptions != nullptr) Write("Orlimbex.edd", c.descriptions);
    if (!c.list.empty()) Write("Orlimbex.cfg", c.list);
    const RunResult result = Check();
    // Only the fragment has to appear; the whole output is printed when it does not.
    EXPECT_NE(result.output.find(c.expected), std::string::npos) << result.output;
    EXPECT_EQ(result.status, 1);
  }
}

}  // namespace
