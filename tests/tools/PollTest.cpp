// orlimbex-tool poll against devsim: a project directory with one TCP device, polled for whole
// cycles as the driver's polling thread polls it.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/DevSimProcess.h"
#include "tests/support/TempDirectory.h"
#include "tests/tools/ToolRunner.h"

namespace {

using orlimbex::test::TDevSimProcess;
using orlimbex::test::TTempDirectory;
using orlimbex::testing::RunResult;
using orlimbex::testing::RunTool;

// Three holding registers from 0: a scaled word, a word of sixteen flags, a signed value.
const char kDescriptions[] =
    "<EDDV3_Quorvantis>\r\n"
    " <device name=\"pump\">\r\n"
    "  <requestlist>\r\n"
    "   <request name=\"holding\" address=\"0\" size=\"3\" function=\"3\">\r\n"
    "    <datablock>\r\n"
    "     <item type=\"word\" proc=\"value\" qvaddress=\"0\" expression=\"%VALUE%*0.1\"/>\r\n"
    "     <item type=\"word\" proc=\"bitset\" qvaddress=\"10\"/>\r\n"
    "     <item type=\"integer\" proc=\"value\" qvaddress=\"2\"/>\r\n"
    "    </datablock>\r\n"
    "   </request>\r\n"
    "  </requestlist>\r\n"
    " </device>\r\n"
    "</EDDV3_Quorvantis>\r\n";

std::string DeviceList(int port) {
  return "<Varnuxel ThreadOnPort=\"False\" ErrorMngrDisabled=\"False\" "
         "GeneralCommandInterval=\"6000\" AutoRunServer=\"False\" CheckServerInterval=\"60\" >\r\n"
         "   <device>\r\n"
         "      <session DeviceName=\"Pump\" DeviceAddress=\"1\" TimeOut=\"500\" "
         "RoutingPrefix=\"PLANT\" ReqwestInterval=\"100\" ICMPOnConnect=\"FALSE\" "
         "TypeOfConnection=\"TCP/IP\" DeviceIPAddress=\"127.0.0.1\" IPPort=\"" +
         std::to_string(port) +
         "\" RequestType=\"pump\" />\r\n"
         "   </device>\r\n"
         "</Varnuxel>\r\n";
}

// Whole lines only, so that "PLANT 1 1 ..." cannot pass for "PLANT 1 12 ...".
bool HasLine(const std::string& output, const std::string& line) {
  // Prefixing a newline lets the first line match, and the searched line must be followed by a
  // newline, so a last line without one is never found.
  return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

class PollTest : public ::testing::Test {
 protected:
  // Stops each test if the temporary directory could not be made, before anything is written into
  // it.
  void SetUp() override { ASSERT_FALSE(directory.Path().empty()); }

  void WriteProject(int port) const {
    directory.Write("Orlimbex.edd", kDescriptions);
    directory.Write("Orlimbex.cfg", DeviceList(port));
  }

  // Single quotes keep a directory path that holds blanks as one argument.
  RunResult Poll(const std::string& arguments) const {
    return RunTool("poll '" + directory.Path() + "' " + arguments);
  }

  TTempDirectory directory{"orlimbex-poll"};
};

TEST_F(PollTest, EachCycleReadsAndDecodesEveryItem) {
  TDevSimProcess sim({"--tcp", "127.0.0.1:0", "--set", "holding:0=1234", "--set", "holding:1=5",
                      "--set", "holding:2=0xFFF6"});
  // A zero port stops the test and prints the simulator's first output line.
  ASSERT_NE(sim.Port(), 0) << sim.FirstLine();
  WriteProject(sim.Port());
  const RunResult result = Poll("Pump --cycles 2");
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(HasLine(result.output, "cycle 1: ok")) << result.output;
  EXPECT_TRUE(HasLine(result.output, "cycle 2: ok")) << result.output;
  // Worked values: register 0 holds 1234, and times 0.1 it is printed as 123. Register 1 holds 5 =
  // binary 101, whose flags land at 10, 11 and 12 as 1, 0, 1. Register 2 holds 0xFFF6, read as a
  // signed integer, -10. The request reads three registers from 0, and its LRC F9 is the
  // complement of 01+03+00+00+00+03 = 7.
  for (const char* line : {"PLANT 1 0 123", "PLANT 1 10 1", "PLANT 1 11 0", "PLANT 1 12 1",
                           "PLANT 1 2 -10", "Write to device: Index=0 :010300000003F9(CRLF)"}) {
    EXPECT_TRUE(HasLine(result.output, line)) << line << "\n" << result.output;
  }
}

// The project's settings file chooses how replies end, as it does for the driver; the values
// read the same.
TEST_F(PollTest, ReplyEndOfTheProjectsSettingsFileIsUsedAndSaid) {
  TDevSimProcess sim({"--tcp", "127.0.0.1:0", "--set", "holding:0=1234", "--split", "20"});
  ASSERT_NE(sim.Port(), 0) << sim.FirstLine();
  WriteProject(sim.Port());
  // The settings file must be in place before the poll runs, and the tool must echo the reply end
  // it chose in a note line.
  directory.Write("Orlimbex.ini", "[server]\r\nreply_end=frame\r\n");
  const RunResult result = Poll("Pump");
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(HasLine(result.output,
                      "note: replies end at their CR LF (reply_end=frame in the settings file)"))
      << result.output;
  EXPECT_TRUE(HasLine(result.output, "PLANT 1 0 123")) << result.output;
}

TEST_F(PollTest, ADeviceThatIsGoneFailsTheCycle) {
  int port = 0;
  {
    // Its port is free again once it has ended, so the connection is refused.
    TDevSimProcess sim({"--tcp", "127.0.0.1:0"});
    // The port is copied out while the simulator still runs; leaving the block ends it, so nothing
    // listens there when the poll connects.
    port = sim.Port();
  }
  ASSERT_NE(port, 0);
  WriteProject(port);
  const RunResult result = Poll("Pump");
  // A failed cycle makes the tool exit 1 and print the connection error text.
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_TRUE(HasLine(result.output, "cycle 1: failed")) << result.output;
  EXPECT_NE(result.output.find("Ошибка установки соединения с устройством."), std::string::npos)
      << result.output;
}

TEST_F(PollTest, AnUnknownDeviceNameListsTheConfiguredOnes) {
  WriteProject(502);  // never connected to
  const RunResult result = Poll("Valve");
  // An unknown name exits 1, and each configured device name is listed quoted and indented by two
  // blanks.
  EXPECT_EQ(result.status, 1) << result.output;
  EXPECT_NE(result.output.find("no device named 'Valve'"), std::string::npos) << result.output;
  EXPECT_TRUE(HasLine(result.output, "  \"Pump\"")) << result.output;
}

// A project path that does not exist exits 1, not 2, so it is not treated as misuse.
TEST_F(PollTest, AMissingDirectoryFails) {
  const RunResult result = RunTool("poll '" + directory.Path() + "/missing' Pump");
  EXPECT_EQ(result.status, 1) << result.output;
}

}  // namespace
