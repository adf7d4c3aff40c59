/*
 * Checks the Modbus device property list: its 21 defaults in order, what GetDefault reports, and
 * how TypeOfConnection and RequestType map a list index to a stored value and a stored value to
 * display text. It also checks the Modbus captions and hints. The fixture list gets SetDefaults
 * before each test. RequestType entries come from a TEDDModbusFile passed to the constructor, and
 * there are none without one. Captions and hints are held in CP1251 and are compared after
 * conversion to UTF-8.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/Cp1251.h"
#include "description/EDDModbusFile.h"
#include "modbus/ModbusProperty.h"

namespace orlimbex {
namespace {

using Lines = std::vector<std::string>;

class ModbusPropertyTest : public ::testing::Test {
 protected:
  // Each fixture test starts from the full default list.
  void SetUp() override { properties.SetDefaults(); }

  TModbus_Property properties;
};

// The first twelve are the general settings; the serial and network ones follow, ending with
// RequestType.
TEST_F(ModbusPropertyTest, SetDefaultsPutsTheNetworkSettingsLast) {
  struct Expected {
    std::string name;
    uint8_t kind;
    std::string value;
  };
  const Expected expected[] = {
      {"DeviceName", kPropertyKindText, "OVEN"},
      {"DeviceAddress", kPropertyKindInteger, "1"},
      {"TimeOut", kPropertyKindInteger, "100"},
      {"RetryCount", kPropertyKindInteger, "3"},
      {"Enabled", kPropertyKindBoolean, "TRUE"},
      {"RoutingPrefix", kPropertyKindText, "OVEN"},
      {"ReqwestInterval", kPropertyKindInteger, "2000"},
      {"PINGTimeOut", kPropertyKindInteger, "500"},
      {"ICMPOnConnect", kPropertyKindBoolean, "TRUE"},
      {"VarConnectStateName", kPropertyKindTag, ""},
      {"CommandStateName", kPropertyKindTag, ""},
      {"VarBlockCommand", kPropertyKindTag, ""},
      {"RS232Port", kPropertyKindList, "COM1"},
      {"RS232BaudRate", kPropertyKindList, "9600"},
      {"RS232StopBits", kPropertyKindList, "0"},
      {"RS232ByteSize", kPropertyKindList, "8"},
      {"RS232Parity", kPropertyKindList, "0"},
      {"TypeOfConnection", kPropertyKindList, "TCP/IP"},
      {"DeviceIPAddress", kPropertyKindText, "127.0.0.1"},
      {"IPPort", kPropertyKindInteger, "4001"},
      {"RequestType", kPropertyKindList, "default"},
  };
  // The count must match exactly, so an added or dropped default fails here before the loop can
  // index past either array.
  ASSERT_EQ(properties.GetCount(), static_cast<int32_t>(std::size(expected)));
  for (int32_t i = 0; i < properties.GetCount(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(properties.Item(i)->Name, expected[i].name);
    EXPECT_EQ(properties.Item(i)->Kind, expected[i].kind);
    EXPECT_EQ(properties.Item(i)->Value, expected[i].value);
  }
}

TEST_F(ModbusPropertyTest, GetDefaultKeepsTheCommonEmptyAddress) {
  const std::pair<std::string, std::string> cases[] = {
      {"DeviceName", "OVEN"},
      {"RoutingPrefix", "OVEN"},
      {"IPPort", "4001"},
      {"DeviceIPAddress", ""},
      {"TypeOfConnection", "TCP/IP"},
      {"RequestType", "default"},
      {"VarBlockCommand", ""},
      {"TimeOut", "100"},
      {"Unknown", ""},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(properties.GetDefault(name), value);
  }
}

TEST_F(ModbusPropertyTest, DefaultsReachTheListThroughTheBaseInterface) {
  // Calls go through the TDevicePropertyList interface, and after loading the count is the full 21
  // even though the entry names only two properties.
  std::unique_ptr<TDevicePropertyList> list = std::make_unique<TModbus_Property>();
  // An entry that leaves out the address still gets the Modbus one.
  list->LoadSettings("<session DeviceName=\"Meter\" TypeOfConnection=\"RS232\"/>");
  EXPECT_EQ(list->GetCount(), 21);
  EXPECT_EQ(list->GetValue("DeviceName", ""), "Meter");
  EXPECT_EQ(list->GetValue("TypeOfConnection", ""), "RS232");
  EXPECT_EQ(list->GetValue("DeviceIPAddress", ""), "127.0.0.1");
  EXPECT_EQ(list->GetValue("RoutingPrefix", ""), "OVEN");
  EXPECT_EQ(list->GetInt("IPPort", 0), 4001);
}

TEST_F(ModbusPropertyTest, TypeOfConnectionMapsIndexToCodeAndBack) {
  const Lines editList = {"TCP Server connection", "COM port connection",
                          "ModbusTCP/RTU convertor"};
  Lines entries;
  uint8_t kind = 0;
  int32_t minimum = -1;
  int32_t maximum = -1;
  // Three entries give the index range 0 to 2.
  ASSERT_TRUE(properties.GetEditInfo("TypeOfConnection", &entries, kind, minimum, maximum));
  EXPECT_EQ(entries, editList);
  EXPECT_EQ(kind, kPropertyKindList);
  EXPECT_EQ(minimum, 0);
  EXPECT_EQ(maximum, 2);

  // Only 0 and 2 mean TCP; every other index, inside the list or not, means the port.
  const std::pair<int32_t, std::string> stored[] = {
      {0, "TCP/IP"}, {1, "RS232"}, {2, "TCP/RTU"}, {3, "RS232"}, {-1, "RS232"}, {1000, "RS232"},
  };
  for (const auto& [index, code] : stored) {
    SCOPED_TRACE(index);
    EXPECT_EQ(properties.ValueFromList("TypeOfConnection", &entries, index), code);
    // Passing no entries gives the same code, so the mapping does not depend on the list text.
    EXPECT_EQ(properties.ValueFromList("TypeOfConnection", nullptr, index), code);
  }

  // Display needs the stored code exactly; other letter case, a leading space, an empty text or
  // any other value shows as the first entry.
  const std::pair<std::string, std::string> shown[] = {
      {"TCP/IP", editList[0]}, {"RS232", editList[1]},   {"TCP/RTU", editList[2]},
      {"rs232", editList[0]},  {"tcp/rtu", editList[0]}, {" RS232", editList[0]},
      {"", editList[0]},       {"COM1", editList[0]},
  };
  for (const auto& [code, text] : shown) {
    SCOPED_TRACE(code);
    EXPECT_EQ(properties.ValueToDisplay("TypeOfConnection", code), text);
  }
}

TEST_F(ModbusPropertyTest, CommonChoicesStillWork) {
  Lines entries;
  uint8_t kind = 0;
  int32_t minimum = 0;
  int32_t maximum = 0;
  ASSERT_TRUE(properties.GetEditInfo("RS232Parity", &entries, kind, minimum, maximum));
  // Five parity choices give a maximum index of 4.
  EXPECT_EQ(maximum, 4);
  const Lines stopBits = {"1", "1.5", "2"};
  // For stop bits, index 1 gives "1", not the entry "1.5".
  EXPECT_EQ(properties.ValueFromList("RS232StopBits", &stopBits, 1), "1");
  EXPECT_EQ(properties.ValueToDisplay("RS232Parity", "2"), "Even");
  ASSERT_TRUE(properties.GetEditInfo("IPPort", &entries, kind, minimum, maximum));
  EXPECT_EQ(maximum, 65535);
  // An integer property has a range but no entries.
  EXPECT_TRUE(entries.empty());
}

TEST_F(ModbusPropertyTest, RequestTypeWithoutDescriptionsOffersNothing) {
  Lines entries = {"stale"};
  uint8_t kind = 0;
  int32_t minimum = -5;
  int32_t maximum = -5;
  // The stale entries and bounds are replaced: an empty list, with maximum -1 below minimum 0.
  ASSERT_TRUE(properties.GetEditInfo("RequestType", &entries, kind, minimum, maximum));
  EXPECT_EQ(kind, kPropertyKindList);
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(minimum, 0);
  EXPECT_EQ(maximum, -1);
  // With no entries, any index gives an empty value, and a stored name is shown as it stands.
  EXPECT_EQ(properties.ValueFromList("RequestType", &entries, 0), "");
  EXPECT_EQ(properties.ValueFromList("RequestType", nullptr, 0), "");
  EXPECT_EQ(properties.ValueToDisplay("RequestType", "any name"), "any name");
}

TEST(ModbusPropertyDescriptionsTest, RequestTypeListsTheDescriptionsInFileOrder) {
  TEDDModbusFile file;
  ASSERT_TRUE(file.LoadFromStrings({
      "<EDDV3_Quorvantis>",
      "  <device name=\"pump\"></device>",
      "  <device name=\"Boiler\"></device>",
      "  <device name=\"alpha\"></device>",
      "</EDDV3_Quorvantis>",
  }));
  // The description file goes to the constructor, and RequestType lists its device names.
  TModbus_Property properties(&file);
  properties.SetDefaults();

  Lines entries;
  uint8_t kind = 0;
  int32_t minimum = -5;
  int32_t maximum = -5;
  ASSERT_TRUE(properties.GetEditInfo("RequestType", &entries, kind, minimum, maximum));
  // Byte-wise name order: capitals first.
  EXPECT_EQ(entries, (Lines{"Boiler", "alpha", "pump"}));
  EXPECT_EQ(minimum, 0);
  EXPECT_EQ(maximum, 2);

  // Indexes outside 0..2 give an empty name rather than the nearest entry.
  const std::pair<int32_t, std::string> stored[] = {
      {0, "Boiler"},
      {2, "pump"},
      {3, ""},
      {-1, ""},
  };
  for (const auto& [index, name] : stored) {
    SCOPED_TRACE(index);
    EXPECT_EQ(properties.ValueFromList("RequestType", &entries, index), name);
  }
}

TEST_F(ModbusPropertyTest, CaptionsAndHintsOfTheModbusProperties) {
  struct Case {
    std::string name;
    std::string caption;
    std::string hint;  // empty: none
  };
  // A property without a hint makes GetHint return false and clear the hint.
  const Case cases[] = {
      {"DeviceIPAddress", "Адрес конвертора RSXXX в Ethernet:",
       "Адрес преобразователя портов RS-232/485/422 в Ethernet. Прежде чем открыть порт будет "
       "проверена связь с преобразователем по протоколу ICMP."},
      {"IPPort", "Порт преобразователя:",
       "Порт установленный в преобразователе MOXA для доступа по протоколу TCP/IP."},
      {"TypeOfConnection", "Тип соединения с устройством:",
       "Доступ к устройству возможен как в режиме TCP Server через преобразователь, так и через "
       "физический или виртуальный последовательный порт."},
      {"RequestType", "Список запросов к панели:", ""},
      // Other letter case misses the Modbus texts and falls back to the common ones.
      {"ipport", "Используемый IP порт:",
       "Номер порта, связанного с обслуживаемым протоколом. Уточняйте номер порта в описании "
       "протокола работы с контролируемым устройством."},
      {"TimeOut", "Время ожидания ответа:",
       "Время ожидания ответа от устройства (в милисекундах). Если устройство не ответило за "
       "установленный интервал времени, связь с устройством считается потерянной."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string caption;
    std::string hint = "stale";
    EXPECT_TRUE(properties.GetCaption(c.name, caption));
    EXPECT_EQ(Utf8FromCp1251(caption), c.caption);
    EXPECT_EQ(properties.GetHint(c.name, hint), !c.hint.empty());
    EXPECT_EQ(Utf8FromCp1251(hint), c.hint);
  }

  std::string caption;
  EXPECT_FALSE(properties.GetCaption("requesttype", caption));
  EXPECT_EQ(caption, "???");
}

}  // namespace
}  // namespace orlimbex
