// A project installed in a folder with Russian letters, with a device of a Russian name:
// orlimbex-tool finds the folder and the device as they are typed (the Windows build is tested
// alike under wine).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/Cp1251.h"
#include "tests/support/DevSimProcess.h"
#include "tests/support/TempDirectory.h"
#include "tests/tools/ToolRunner.h"

namespace {

using orlimbex::Cp1251FromUtf8;
using orlimbex::test::TDevSimProcess;
using orlimbex::test::TTempDirectory;
using orlimbex::testing::RunResult;
using orlimbex::testing::RunTool;

const char kDescriptions[] =
    "<EDDV3_Quorvantis>\r\n"
    " <device name=\"pump\">\r\n"
    "  <requestlist>\r\n"
    "   <request name=\"holding\" address=\"0\" size=\"1\" function=\"3\">\r\n"
    "    <datablock><item type=\"word\" proc=\"value\" qvaddress=\"0\"/></datablock>\r\n"
    "   </request>\r\n"
    "  </requestlist>\r\n"
    " </device>\r\n"
    "</EDDV3_Quorvantis>\r\n";

// The device list as the driver's files hold it: code page 1251.
std::string DeviceList(int port) {
  return Cp1251FromUtf8(
      "<Varnuxel>\r\n"
      "   <device>\r\n"
      "      <session DeviceName=\"Насос\" DeviceAddress=\"1\" TimeOut=\"500\" "
      "RoutingPrefix=\"PLANT\" ReqwestInterval=\"100\" TypeOfConnection=\"TCP/IP\" "
      "DeviceIPAddress=\"127.0.0.1\" IPPort=\"" +
      std::to_string(port) +
      "\" RequestType=\"pump\" />\r\n"
      "   </device>\r\n"
      "</Varnuxel>\r\n");
}

TEST(RussianNamesTest, TheToolFindsTheProjectFolderAndTheDeviceByTheirRussianNames) {
  const TTempDirectory top("orlimbex-russian");
  ASSERT_FALSE(top.Path().empty());
  const std::string folder = top.Path() + "/Проект Насосная";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  TDevSimProcess sim({"--tcp", "127.0.0.1:0", "--set", "holding:0=1450"});
  ASSERT_NE(sim.Port(), 0) << sim.FirstLine();
  std::ofstream(folder + "/Orlimbex.edd", std::ios::binary) << kDescriptions;
  std::ofstream(folder + "/Orlimbex.cfg", std::ios::binary) << DeviceList(sim.Port());

  const struct {
    const char* what;
    std::string arguments;
    const char* line;
  } cases[] = {
      {"the project checked", "check-cfg '" + folder + "'", "device 0 \"Насос\" prefix \"PLANT\""},
      {"the device polled", "poll '" + folder + "' Насос", "PLANT 1 0 1450\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult result = RunTool(c.arguments);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find(c.line), std::string::npos) << result.output;
  }
}

}  // namespace
