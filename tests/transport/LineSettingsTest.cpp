// Which per-line settings of the settings file reach a device's line: sections "port NAME" by
// the line's one name or HOST:PORT, "port *" for every other line.
#include "transport/LineSettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "description/DevicePropertyList.h"
#include "platform/PrivateProfile.h"

namespace orlimbex {
namespace {

// A settings file in the system's temporary folder, removed with the object.
class TSettingsFile {
 public:
  // Writes `text` to a file in the temporary folder whose name carries the steady clock's tick
  // count at construction.
  explicit TSettingsFile(const std::string& text) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = (std::filesystem::temp_directory_path() /
             ("orlimbex-lines-" + std::to_string(stamp) + ".ini"))
                .string();
    // Binary mode writes the text byte for byte, so the CR LF line ends reach the file as given; a
    // failed open leaves no file and reports nothing.
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TSettingsFile() {
    std::error_code ignored;  // nothing to report to from a destructor
    std::filesystem::remove(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

using TSettings = std::vector<std::pair<std::string, std::string>>;

// The device's properties, filled by `settings`, live as long as the list.
const TDevicePropertyList& Device(TDevicePropertyList&& list, const TSettings& settings) {
  // `list` is a temporary from the caller, so the returned reference is good only until the end of
  // the full expression that made it, as in the calls below.
  for (const auto& [name, value] : settings)
    list.SetValue(name, value, kPropertyKindText);
  return list;
}

// "[port *]" turns echo on for every line without a section of its own; the other sections turn it
// off for their line, matched regardless of letter case, the device prefix or blanks around the
// section name.
TEST(LineSettingsTest, SectionsReachTheirLineInAnySpelling) {
  const TSettingsFile file(
      "[server]\r\necho=0\r\n"
      "[port *]\r\necho=1\r\n"
      "[Port com2]\r\necho=0\r\n"
      "[port \\\\.\\COM3]\r\necho=0\r\n"
      "[ port  10.0.0.9:4001 ]\r\nECHO=0\r\n"
      "[port COM5]\r\necho=x\r\n"
      "[portCOM6]\r\necho=0\r\n");
  const TLineSettingsTable table{TPrivateProfile(file.Path())};
  struct Case {
    const char* what;
    TSettings properties;
    bool echo;
  };
  // The last case keeps echo on: a TCP device's line is its HOST:PORT, so its RS232Port value
  // finds no section.
  const Case cases[] = {
      {"a line without a section of its own", TSettings({{"RS232Port", "COM9"}}), true},
      {"another letter case", TSettings({{"RS232Port", "COM2"}}), false},
      {"a section with the device prefix", TSettings({{"RS232Port", "com3"}}), false},
      {"a device with the device prefix", TSettings({{"RS232Port", "\\\\.\\COM2"}}), false},
      {"an unreadable value is the default", TSettings({{"RS232Port", "COM5"}}), true},
      {"no blank after port: no line section", TSettings({{"RS232Port", "COM6"}}), true},
      {"TCP by host and port",
       TSettings(
           {{"TypeOfConnection", "TCP/IP"}, {"DeviceIPAddress", "10.0.0.9"}, {"IPPort", "4001"}}),
       false},
      {"TCP on another port (502 when none is set)",
       TSettings({{"TypeOfConnection", "TCP/RTU"}, {"DeviceIPAddress", "10.0.0.9"}}), true},
      {"a TCP device whose RS232Port names a line with a section",
       TSettings({{"TypeOfConnection", "TCP/IP"},
                  {"DeviceIPAddress", "10.0.0.7"},
                  {"RS232Port", "COM2"}}),
       true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(table.For(Device({}, c.properties)).Echo, c.echo) << c.what;

  // cases[7] sets no IPPort, so its name takes port 502, which has no section, hence echo stays on
  // there.
  EXPECT_EQ(LineName(Device({}, cases[7].properties)), "10.0.0.9:502");
  const TSettings prefixed = {{"RS232Port", "\\\\.\\com12"}};
  // The name drops the device prefix and upper-cases; the label keeps the spelling the device
  // gave.
  EXPECT_EQ(LineName(Device({}, prefixed)), "COM12");
  EXPECT_EQ(LineLabel(Device({}, prefixed)), "\\\\.\\com12");
}

// With no file, or a file with only a "[server]" section, echo stays off, even for a device with
// no properties.
TEST(LineSettingsTest, WithoutSectionsEveryLineKeepsTheDefaults) {
  EXPECT_FALSE(TLineSettingsTable().For(Device({}, {{"RS232Port", "COM1"}})).Echo);
  const TSettingsFile file("[server]\r\nreply_end=frame\r\n");
  EXPECT_FALSE(TLineSettingsTable(TPrivateProfile(file.Path())).For(Device({}, {})).Echo);
}

}  // namespace
}  // namespace orlimbex
