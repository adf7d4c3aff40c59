/*
 * Checks the driver base class TDriver and the TModbus_Driver built on it: the fixed-layout
 * information record they fill, the texts and flags that name them, the settings Initialize reads
 * from an .ini named after the device list's .cfg, the objects their factories make, and the
 * description file Initialize loads and Finalize releases. The settings tests place their files
 * under /tmp, named by the process id, and remove the .ini after each test.
 */
#include "shell/Driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/Cp1251.h"
#include "modbus/ModbusDevice.h"
#include "shell/ModbusDriver.h"

namespace orlimbex {
namespace {

// Copies the record GetDriverInfo fills into a byte vector of sizeof(TDriverInfo) bytes for
// ExpectRecord.
std::vector<uint8_t> InfoBytes(TDriver& driver) {
  TDriverInfo info;
  std::memset(&info, 0xAB, sizeof info);  // nothing may survive from before the call
  driver.GetDriverInfo(info);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
  return std::vector<uint8_t>(bytes, bytes + sizeof info);
}

// Checks the layout: 16 bytes of class id, the description from byte 16, zero-filled up to 117, 16
// bytes of 0xFF at 117 to 132, the bytes 100,0,0,0 twice at 133 to 140, and zeros from 141 up to
// the record's end at 1166.
void ExpectRecord(const std::vector<uint8_t>& record, const std::vector<uint8_t>& classId,
                  const std::string& description) {
  // A change in TDriverInfo's size fails here, before any offset below is read.
  ASSERT_EQ(record.size(), 1166u);
  EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 16), classId);
  // Reads up to the first zero byte, so the padding check starts at the terminator.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + 16)), description);
  // For the 40-byte Modbus text this checks bytes 56 to 116, the terminator at 56 included;
  // together with the 0xAB fill this proves every byte was written.
  for (std::size_t i = 16 + description.size(); i < 117; ++i)
    EXPECT_EQ(record[i], 0) << i;
  for (std::size_t i = 117; i < 133; ++i)
    EXPECT_EQ(record[i], 0xFF) << i;
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + 133, record.begin() + 141),
            (std::vector<uint8_t>{100, 0, 0, 0, 100, 0, 0, 0}));
  for (std::size_t i = 141; i < 1166; ++i)
    EXPECT_EQ(record[i], 0) << i;
}

TEST(DriverTest, InformationRecordIsFilledByteForByte) {
  TModbus_Driver modbus;
  ExpectRecord(InfoBytes(modbus),
               {0xF9, 0x96, 0xD8, 0x96, 0x55, 0xF6, 0xBB, 0x44, 0x9B, 0x71, 0xBC, 0x7F, 0x21, 0x29,
                0x8A, 0x29},
               "Driver Modicon Modbus-ASCII. Version 1.0");
  // TDriver on its own fills the same layout, with its own class id and text.
  TDriver abstract;
  ExpectRecord(InfoBytes(abstract),
               {0x19, 0xBA, 0x9B, 0x48, 0x8F, 0xC5, 0xEB, 0x46, 0xA3, 0x59, 0x9B, 0x38, 0x62, 0x5F,
                0x37, 0xC2},
               "Abstract device driver. \xC2\xE5\xF0\xF1\xE8\xFF 1.0");
}

TEST(DriverTest, IdentityTexts) {
  TModbus_Driver modbus;
  // Called through a TDriver reference: the values differ from the base driver's, so they come
  // through the Modbus driver's overrides.
  TDriver& driver = modbus;
  EXPECT_EQ(driver.GetProjectName(), "Orlimbex");
  EXPECT_EQ(driver.GetShortName(), "Varnuxel");
  // These texts are kept in code page 1251 and converted to UTF-8 for the comparison; project and
  // short names are compared as they are.
  EXPECT_EQ(Utf8FromCp1251(driver.GetDisplayName()), "Драйвер Modicon MODBUS-ASCII");
  EXPECT_EQ(Utf8FromCp1251(driver.GetPropertiesCaption()), "Свойства драйвера MODBUS ASCII...");
  EXPECT_EQ(Utf8FromCp1251(driver.GetAboutText()),
            "\r\nДрайвер обмена данными по протоколу MODBUS-ASCII (Master).\r\n\r\nВерсия 1.0");
  EXPECT_FALSE(driver.SupportsRemoteAccess());
  EXPECT_FALSE(driver.IgnoresCommandAddress());
  EXPECT_FALSE(driver.ReservedQuery());
  EXPECT_FALSE(driver.ReservedCommand(1, "x"));
  // Finalize succeeds although Initialize was never called.
  EXPECT_TRUE(driver.Finalize());

  TDriver abstract;
  EXPECT_EQ(abstract.GetProjectName(), "rfc_1006_v3");
  EXPECT_EQ(abstract.GetShortName(), "KVELTA");
  EXPECT_EQ(abstract.GetDisplayName(), "Abstract device driver");
  EXPECT_EQ(Utf8FromCp1251(abstract.GetPropertiesCaption()), "Свойства драйвера...");
  EXPECT_EQ(Utf8FromCp1251(abstract.GetAboutText()),
            "\r\nАбстрактный драйвер обмена данными с периферийными устройствами по алгоритму "
            "SEND/RECEIVE (Master).\r\n\r\nВерсия 1.0 Сборка 20012011");
}

class DriverSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart; the .cfg is never created, only its name places
    // the .ini and .edd beside it.
    base_ = "/tmp/orlimbex-driver-" + std::to_string(getpid());
    configFile_ = base_ + ".cfg";
  }
  // Only the .ini is removed here; the description-file test removes its own .edd.
  void TearDown() override { std::remove((base_ + ".ini").c_str()); }
  void WriteSettings(const std::string& content) {
    std::ofstream(base_ + ".ini", std::ios::binary) << content;
  }
  std::string base_;
  std::string configFile_;
};

TEST_F(DriverSettingsTest, MissingFileKeepsTheDefaults) {
  TModbus_Driver driver;
  // A missing .ini is no failure, and all three settings keep their initial values: off, off and
  // -1.
  EXPECT_TRUE(driver.Initialize(configFile_));
  EXPECT_FALSE(driver.ImitatorMode);
  EXPECT_FALSE(driver.StateChangeMode);
  EXPECT_EQ(driver.GlobalRate, -1);
}

TEST_F(DriverSettingsTest, DebuggerSectionIsReadFromTheIniBesideTheDeviceList) {
  // Section and key names match whatever their case, imitator under [server] is ignored, and
  // state_change=7 counts as true.
  WriteSettings(
      "[server]\r\nimitator=0\r\n[DEBUGGER]\r\nImitator=1\r\nrate=0\r\nstate_change=7\r\n");
  TModbus_Driver driver;
  EXPECT_TRUE(driver.Initialize(configFile_));
  EXPECT_TRUE(driver.ImitatorMode);
  EXPECT_TRUE(driver.StateChangeMode);
  EXPECT_EQ(driver.GlobalRate, 0);

  // Absent Boolean keys keep the current value; an absent rate goes back to -1.
  WriteSettings("[debugger]\r\nrate=-5\r\nimitator=yes\r\n");
  EXPECT_TRUE(driver.Initialize(configFile_));
  EXPECT_TRUE(driver.ImitatorMode);
  EXPECT_TRUE(driver.StateChangeMode);
  EXPECT_EQ(driver.GlobalRate, -5);
  WriteSettings("[debugger]\r\nimitator=0\r\n");
  EXPECT_TRUE(driver.Initialize(configFile_));
  EXPECT_FALSE(driver.ImitatorMode);
  EXPECT_EQ(driver.GlobalRate, -1);
}

TEST_F(DriverSettingsTest, ReplyEndIsReadFromTheServerSectionAndReachesTheContext) {
  // Only reply_end under [server], in any case, with the value frame gives Frame; another value,
  // the key in another section or no key at all give Silence.
  const std::vector<std::pair<std::string, TReplyEnd>> cases = {
      {"[SERVER]\r\nReply_End=FRAME\r\n", TReplyEnd::Frame},
      {"[server]\r\nreply_end=silence\r\n", TReplyEnd::Silence},
      {"[server]\r\nreply_end=crlf\r\n", TReplyEnd::Silence},
      {"[debugger]\r\nreply_end=frame\r\n", TReplyEnd::Silence},
      {"[server]\r\ndelay_on_start=0\r\n", TReplyEnd::Silence},
  };
  for (const auto& [settings, mode] : cases) {
    SCOPED_TRACE(settings);
    WriteSettings(settings);
    // A new driver for each case, so no value carries over from the case before.
    TModbus_Driver driver;
    EXPECT_TRUE(driver.Initialize(configFile_));
    EXPECT_EQ(driver.ReplyEnd, mode);
    // Initialize copies the mode into Context, the object each created device is given.
    EXPECT_EQ(driver.Context.ReplyEnd, mode);
  }
}

TEST_F(DriverSettingsTest, FactoriesMakeThisDriversClasses) {
  TModbus_Driver driver;
  // DeviceList already exists before Initialize: the constructor makes it.
  EXPECT_NE(dynamic_cast<TProjectDeviceList*>(driver.DeviceList.get()), nullptr);
  EXPECT_NE(dynamic_cast<TProjectDeviceList*>(driver.CreateDeviceList(nullptr).get()), nullptr);
  const std::unique_ptr<TDevice> device = driver.CreateDevice();
  EXPECT_NE(dynamic_cast<TModbus_Device*>(device.get()), nullptr);
  EXPECT_EQ(device->Properties->GetCount(), 21);  // the Modbus property list, with defaults
  // A device made by the factory points at the driver's own Context.
  EXPECT_EQ(device->Context(), &driver.Context);

  TDriver abstract;
  EXPECT_EQ(dynamic_cast<TProjectDeviceList*>(abstract.DeviceList.get()), nullptr);
  // The base driver's device has 19 properties, two fewer than the Modbus one.
  EXPECT_EQ(abstract.CreateDevice()->Properties->GetCount(), 19);
}

TEST_F(DriverSettingsTest, InitializeLoadsTheDescriptionFileBesideTheDeviceList) {
  TModbus_Driver driver;
  EXPECT_TRUE(driver.Initialize(configFile_));  // no description file: no failure
  // Even with no file, an empty description object is kept rather than null, and Context points at
  // the same one.
  ASSERT_NE(driver.DeviceDescriptionFile, nullptr);
  EXPECT_EQ(driver.DeviceDescriptionFile->GetCount(), 0);
  EXPECT_EQ(driver.Context.DeviceDescriptionFile, driver.DeviceDescriptionFile.get());

  const std::string descriptionFile = base_ + ".edd";
  // A valid element and then one left open, so the parse fails partway.
  std::ofstream(descriptionFile, std::ios::binary)
      << "<EDDV3_Quorvantis>\r\n<device name=\"a\"/>\r\n<broken\r\n</EDDV3_Quorvantis>\r\n";
  // A parse failure makes Initialize return false.
  EXPECT_FALSE(driver.Initialize(configFile_));
  EXPECT_EQ(driver.DeviceDescriptionFile->GetCount(), 1);  // what was read before the fault
  std::remove(descriptionFile.c_str());

  EXPECT_TRUE(driver.Finalize());
  // Finalize releases the description and clears Context's pointer, so Context is not left
  // pointing at a released object.
  EXPECT_EQ(driver.DeviceDescriptionFile, nullptr);
  EXPECT_EQ(driver.Context.DeviceDescriptionFile, nullptr);
}

}  // namespace
}  // namespace orlimbex
