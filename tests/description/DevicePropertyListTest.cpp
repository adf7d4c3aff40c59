/*
 * Exercises TDevicePropertyList through a fixture that rebuilds the nineteen default properties
 * before every test. The tests check typed reads with GetInt and GetBool, trimmed and
 * case-sensitive name lookup, in-place update, append and delete, and copying with Assign. They
 * also cover what editors get from GetEditInfo, conversion between list indexes, stored codes and
 * shown texts, and captions and hints. The last group checks the single session element that
 * SaveSettings writes and LoadSettings reads back. Most tests walk a table of cases inside
 * SCOPED_TRACE so a failing row names itself.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/Cp1251.h"
#include "description/DevicePropertyList.h"

namespace orlimbex {
namespace {

using Lines = std::vector<std::string>;

// Expected maximum when GetEditInfo reports no upper bound, and also the largest decimal GetInt
// still accepts.
constexpr int32_t kNoMaximum = std::numeric_limits<int32_t>::max();

class DevicePropertyListTest : public ::testing::Test {
 protected:
  // Every fixture test starts from the default order, so fixed indexes such as Item(4) for TimeOut
  // and Item(3) for IPPort hold.
  void SetUp() override { list.SetDefaults(); }

  // Stores a value under an existing name, keeping its kind.
  void Store(const std::string& name, const std::string& value) {
    ASSERT_NE(list.FindProperty(name), nullptr) << name;
    // The kind is read back from the record, so a table of texts can be stored under one property
    // without changing how it is typed.
    list.SetValue(name, value, list.FindProperty(name)->Kind);
  }

  // Only the entry texts are kept; kind and bounds are thrown away. EXPECT is used because gtest's
  // ASSERT macros cannot appear in a function that returns a value.
  Lines EditList(const std::string& name) {
    Lines entries;
    uint8_t kind = 0;
    int32_t minimum = 0;
    int32_t maximum = 0;
    EXPECT_TRUE(list.GetEditInfo(name, &entries, kind, minimum, maximum)) << name;
    return entries;
  }

  TDevicePropertyList list;
};

// One default record: its name, its kind constant and the exact text SetDefaults stores.
struct Expected {
  std::string name;
  uint8_t kind;
  std::string value;
};

TEST_F(DevicePropertyListTest, SetDefaultsBuildsTheCommonPropertiesInOrder) {
  // The row order is the order SetDefaults must create. The serial stop bits and parity store
  // numeric codes ("0"), not the texts an editor shows.
  const Expected expected[] = {
      {"DeviceName", kPropertyKindText, "New device"},
      {"DeviceIPAddress", kPropertyKindText, ""},
      {"DeviceAddress", kPropertyKindInteger, "1"},
      {"IPPort", kPropertyKindInteger, "502"},
      {"TimeOut", kPropertyKindInteger, "100"},
      {"RetryCount", kPropertyKindInteger, "3"},
      {"Enabled", kPropertyKindBoolean, "TRUE"},
      {"RoutingPrefix", kPropertyKindText, "QUORVANTIS"},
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
  };
  // Defaults replace whatever was there before.
  list.SetValue("Extra", "x", kPropertyKindText);
  // Calling this after adding "Extra" shows that SetDefaults clears the list instead of merging,
  // because the count must equal the table size exactly.
  list.SetDefaults();
  ASSERT_EQ(list.GetCount(), static_cast<int32_t>(std::size(expected)));
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(list.Item(i)->Name, e.name);
    EXPECT_EQ(list.Item(i)->Kind, e.kind);
    EXPECT_EQ(list.Item(i)->Value, e.value);
    EXPECT_EQ(list.GetDefault(e.name), e.value);
  }
  EXPECT_EQ(list.GetInt("TimeOut", -1), 100);
  EXPECT_EQ(list.GetDefault("Unknown"), "");
}

TEST_F(DevicePropertyListTest, GetIntReadsDecimalAndDollarHex) {
  struct Case {
    std::string stored;
    int32_t expected;
  };
  // Accepted forms are a signed decimal with blanks around it, or "$" followed by hex digits in
  // either letter case, so "$1F" reads as 1*16+15 = 31. One past the int32 maximum, trailing
  // letters, an empty text, a lone "$", a decimal point, a "0x" prefix and an inner blank all give
  // the fallback -1.
  const Case cases[] = {
      {"250", 250},       {"-7", -7},    {"$1F", 31},
      {"$ff", 255},       {" 42\t", 42}, {"2147483647", kNoMaximum},
      {"2147483648", -1}, {"12abc", -1}, {"", -1},
      {"$", -1},          {"1.5", -1},   {"0x10", -1},
      {"4 2", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("stored \"" + c.stored + "\"");
    // Every row overwrites the same TimeOut record, and its integer kind is kept.
    Store("TimeOut", c.stored);
    EXPECT_EQ(list.GetInt("TimeOut", -1), c.expected);
  }
  // A name that is not in the list returns the caller's default unchanged.
  EXPECT_EQ(list.GetInt("NoSuchProperty", 77), 77);
}

TEST_F(DevicePropertyListTest, GetBoolReadsWordsAndNumbers) {
  enum Result { kFalse, kTrue, kDefault };
  struct Case {
    std::string stored;
    Result expected;
  };
  // The words TRUE and FALSE count in any letter case and with blanks trimmed. Numbers count too:
  // zero in any written form ("0", "$0", "0.0") is false and any other value ("2", "-1") is true.
  // Every other text gives the caller's default.
  const Case cases[] = {
      {"TRUE", kTrue},   {"true", kTrue}, {"True", kTrue},     {"FALSE", kFalse},
      {"fAlSe", kFalse}, {"1", kTrue},    {"0", kFalse},       {"2", kTrue},
      {"-1", kTrue},     {"$0", kFalse},  {"0.0", kFalse},     {" false ", kFalse},
      {"yes", kDefault}, {"", kDefault},  {"TRUEX", kDefault}, {"on", kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("stored \"" + c.stored + "\"");
    Store("Enabled", c.stored);
    // Asking with both defaults tells a read value from a fallback.
    const bool withTrue = list.GetBool("Enabled", true);
    const bool withFalse = list.GetBool("Enabled", false);
    // Only a fallback can answer true with one default and false with the other, so this pair
    // tells a read value from an unreadable one.
    if (c.expected == kDefault) {
      EXPECT_TRUE(withTrue);
      EXPECT_FALSE(withFalse);
    } else {
      EXPECT_EQ(withTrue, c.expected == kTrue);
      EXPECT_EQ(withFalse, c.expected == kTrue);
    }
  }
  EXPECT_TRUE(list.GetBool("NoSuchProperty", true));
  EXPECT_FALSE(list.GetBool("NoSuchProperty", false));
}

TEST_F(DevicePropertyListTest, LookupTrimsTheNameButKeepsItsCase) {
  // Blanks and tabs around the name are trimmed before an exact, case-sensitive comparison.
  // GetValue uses the same lookup and returns its fallback on a miss.
  ASSERT_NE(list.FindProperty(" \tTimeOut  "), nullptr);
  EXPECT_EQ(list.FindProperty(" \tTimeOut  ")->Name, "TimeOut");
  EXPECT_EQ(list.FindProperty("timeout"), nullptr);
  EXPECT_EQ(list.FindProperty("TIMEOUT"), nullptr);
  EXPECT_EQ(list.FindProperty(""), nullptr);
  EXPECT_EQ(list.GetValue(" RS232Port ", "none"), "COM1");
  EXPECT_EQ(list.GetValue("rs232port", "none"), "none");
}

// An existing trimmed name has its value and its kind replaced in place. A new name is appended at
// the end. A name that is empty after trimming is refused with false and the list is left
// unchanged.
TEST_F(DevicePropertyListTest, SetValueUpdatesInPlaceOrAppends) {
  const int32_t count = list.GetCount();

  EXPECT_TRUE(list.SetValue(" TimeOut ", "250", kPropertyKindText));
  EXPECT_EQ(list.GetCount(), count);
  // TimeOut is the fifth default, so it is still at index 4 after the update: the record is not
  // moved to the end.
  EXPECT_EQ(list.Item(4)->Name, "TimeOut");
  EXPECT_EQ(list.Item(4)->Value, "250");
  EXPECT_EQ(list.Item(4)->Kind, kPropertyKindText);

  EXPECT_TRUE(list.SetValue("  Custom ", "v", kPropertyKindTag));
  ASSERT_EQ(list.GetCount(), count + 1);
  EXPECT_EQ(list.Item(count)->Name, "Custom");
  EXPECT_EQ(list.Item(count)->Value, "v");
  EXPECT_EQ(list.Item(count)->Kind, kPropertyKindTag);

  // Another letter case is another property.
  EXPECT_TRUE(list.SetValue("custom", "w", kPropertyKindText));
  EXPECT_EQ(list.GetCount(), count + 2);

  EXPECT_FALSE(list.SetValue("", "v", kPropertyKindText));
  // CR and LF are trimmed like blanks, so this name is empty too.
  EXPECT_FALSE(list.SetValue(" \r\n", "v", kPropertyKindText));
  EXPECT_EQ(list.GetCount(), count + 2);
}

TEST_F(DevicePropertyListTest, DeletePropertyRemovesOnlyAnExactName) {
  // DeleteProperty trims the name but compares its case exactly. Removing a record shifts the
  // later ones down, so TimeOut moves from index 4 to 3.
  const int32_t count = list.GetCount();
  EXPECT_FALSE(list.DeleteProperty("ipport"));
  EXPECT_TRUE(list.DeleteProperty(" IPPort "));
  EXPECT_EQ(list.GetCount(), count - 1);
  EXPECT_EQ(list.FindProperty("IPPort"), nullptr);
  EXPECT_EQ(list.Item(3)->Name, "TimeOut");
  EXPECT_FALSE(list.DeleteProperty("IPPort"));
  // Once the record is gone, GetInt answers with its fallback 9.
  EXPECT_EQ(list.GetInt("IPPort", 9), 9);
}

TEST_F(DevicePropertyListTest, AssignCopiesEveryRecordInOrder) {
  Store("DeviceName", "Boiler");
  list.SetValue("Custom", "v", kPropertyKindTag);

  TDevicePropertyList copy;
  copy.SetValue("Stale", "x", kPropertyKindText);
  // Assign drops the target's own records ("Stale") and copies every value and kind in order.
  // Equal SaveSettings output checks names, values and order at once.
  copy.Assign(list);
  ASSERT_EQ(copy.GetCount(), list.GetCount());
  EXPECT_EQ(copy.SaveSettings(0), list.SaveSettings(0));
  EXPECT_EQ(copy.FindProperty("Custom")->Kind, kPropertyKindTag);
  EXPECT_EQ(copy.FindProperty("Stale"), nullptr);

  // The copy owns its own records.
  Store("DeviceName", "Changed");
  EXPECT_EQ(copy.GetValue("DeviceName", ""), "Boiler");

  const std::string before = list.SaveSettings(0);
  // Assigning a list to itself must leave it exactly as it was.
  list.Assign(list);
  EXPECT_EQ(list.SaveSettings(0), before);
}

// For boolean and list kinds the bounds are indexes into the entry texts, so there are maximum + 1
// entries: parity has 0..4, which is five texts. Integer kinds get real value bounds and no
// entries, for example IPPort 1..65535 and DeviceAddress 1..255. Text and tag kinds stay at
// 0..kNoMaximum.
TEST_F(DevicePropertyListTest, GetEditInfoGivesKindBoundsAndList) {
  struct Case {
    std::string name;
    uint8_t kind;
    int32_t minimum;
    int32_t maximum;
    Lines entries;  // a long list is checked by its first two and last entries
  };
  const Case cases[] = {
      {"DeviceName", kPropertyKindText, 0, kNoMaximum, {}},
      {"TimeOut", kPropertyKindInteger, 0, kNoMaximum, {}},
      {"IPPort", kPropertyKindInteger, 1, 65535, {}},
      {"DeviceAddress", kPropertyKindInteger, 1, 255, {}},
      {"VarBlockCommand", kPropertyKindTag, 0, kNoMaximum, {}},
      {"Enabled", kPropertyKindBoolean, 0, 1, {"FALSE", "TRUE"}},
      {"ICMPOnConnect", kPropertyKindBoolean, 0, 1, {"FALSE", "TRUE"}},
      {"RS232Port", kPropertyKindList, 0, 254, {"COM1", "COM2", "COM255"}},
      {"RS232BaudRate", kPropertyKindList, 0, 14, {"110", "300", "256000"}},
      {"RS232StopBits", kPropertyKindList, 0, 2, {"1", "1.5", "2"}},
      {"RS232ByteSize", kPropertyKindList, 0, 1, {"8", "7"}},
      {"RS232Parity", kPropertyKindList, 0, 4, {"None", "Odd", "Even", "Mark", "Space"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The outputs start filled with junk to show that GetEditInfo overwrites all of them,
    // including clearing the entry list.
    Lines entries = {"stale"};
    uint8_t kind = 99;
    int32_t minimum = -5;
    int32_t maximum = -5;
    ASSERT_TRUE(list.GetEditInfo(c.name, &entries, kind, minimum, maximum));
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(minimum, c.minimum);
    EXPECT_EQ(maximum, c.maximum);
    // The count check applies only where entries exist: open bounds and integer kinds have none.
    if (c.maximum < kNoMaximum && c.kind != kPropertyKindInteger) {
      ASSERT_EQ(entries.size(), static_cast<std::size_t>(c.maximum + 1));
    }
    // A long list is reduced to its first, second and last texts. The port list has 255 texts,
    // COM1 to COM255, and reduces to {"COM1", "COM2", "COM255"}. Lists that are no longer than the
    // expected ones are compared whole.
    if (entries.size() > c.entries.size()) {
      entries = {entries[0], entries[1], entries.back()};
    }
    EXPECT_EQ(entries, c.entries);
  }

  // Without a list the choice properties keep the open bounds; booleans do not.
  uint8_t kind = 0;
  int32_t minimum = -5;
  int32_t maximum = -5;
  ASSERT_TRUE(list.GetEditInfo("RS232Parity", nullptr, kind, minimum, maximum));
  EXPECT_EQ(kind, kPropertyKindList);
  EXPECT_EQ(minimum, 0);
  EXPECT_EQ(maximum, kNoMaximum);
  ASSERT_TRUE(list.GetEditInfo("Enabled", nullptr, kind, minimum, maximum));
  EXPECT_EQ(maximum, 1);

  Lines entries = {"stale"};
  // The name differs only in letter case, so the lookup misses. GetEditInfo returns false but
  // still resets the outputs: kind integer, bounds 0..kNoMaximum and an empty entry list.
  EXPECT_FALSE(list.GetEditInfo("rs232parity", &entries, kind, minimum, maximum));
  EXPECT_EQ(kind, kPropertyKindInteger);
  EXPECT_EQ(minimum, 0);
  EXPECT_EQ(maximum, kNoMaximum);
  EXPECT_TRUE(entries.empty());
}

// Port, baud rate and byte size store the chosen entry text itself. Stop bits and parity store the
// index as a decimal code, and Enabled stores the word. Any index outside 0..maximum, such as 255
// for the port or -1, stores an empty text.
TEST_F(DevicePropertyListTest, ValueFromListStoresTheCodeOfTheChosenEntry) {
  struct Case {
    std::string name;
    int32_t index;
    std::string stored;
  };
  const Case cases[] = {
      {"RS232Port", 0, "COM1"},  {"RS232Port", 254, "COM255"}, {"RS232Port", 255, ""},
      {"RS232Port", -1, ""},     {"RS232BaudRate", 0, "110"},  {"RS232BaudRate", 14, "256000"},
      {"RS232BaudRate", 15, ""}, {"RS232StopBits", 0, "0"},    {"RS232StopBits", 1, "1"},
      {"RS232StopBits", 2, "2"}, {"RS232StopBits", 3, ""},     {"RS232ByteSize", 0, "8"},
      {"RS232ByteSize", 1, "7"}, {"RS232Parity", 0, "0"},      {"RS232Parity", 1, "1"},
      {"RS232Parity", 2, "2"},   {"RS232Parity", 3, "3"},      {"RS232Parity", 4, "4"},
      {"RS232Parity", 5, ""},    {"Enabled", 0, "FALSE"},      {"Enabled", 1, "TRUE"},
      {"Enabled", 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " #" + std::to_string(c.index));
    // The entries come from GetEditInfo, so each index lines up with the text an editor would show
    // at that position.
    const Lines entries = EditList(c.name);
    EXPECT_EQ(list.ValueFromList(c.name, &entries, c.index), c.stored);
  }
  // Without an entry list there is nothing to pick, so the result is empty even for a valid index.
  EXPECT_EQ(list.ValueFromList("RS232Parity", nullptr, 1), "");
}

// Each row passes a one-entry list holding an arbitrary text, so the value comes from converting
// that text. The baud rate is read as a number: "$2580" is hex, 2*4096 + 5*256 + 8*16 = 9600.
// Stop-bit text "1" is the first stop-bit entry and so gives code 0. Texts that match no entry of
// the property give its default code: "3", "5", a lower-case "odd" and empty text. A text property
// stores the chosen text unchanged.
TEST_F(DevicePropertyListTest, ValueFromListConvertsTextsNotInTheEditList) {
  struct Case {
    std::string name;
    std::string chosen;
    std::string stored;
  };
  const Case cases[] = {
      {"RS232BaudRate", "abc", "9600"},  // unreadable counts as 9600, which is a rate
      {"RS232BaudRate", "12345", "12345"},
      {"RS232BaudRate", "$2580", "9600"},
      {"RS232StopBits", "3", "0"},
      {"RS232StopBits", "1", "0"},
      {"RS232ByteSize", "5", "8"},
      {"RS232Parity", "odd", "0"},
      {"RS232Parity", "", "0"},
      {"DeviceName", "free text", "free text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.chosen);
    const Lines entries = {c.chosen};
    EXPECT_EQ(list.ValueFromList(c.name, &entries, 0), c.stored);
  }
}

// Stop-bit and parity codes are turned into their list texts. A stop-bit code outside 0..2 is
// shown as stored ("5"). Anything that is not a parity code 0..4 is shown as "None", even the text
// "Odd". Byte size, baud rate, port, Enabled and a name in the wrong letter case are shown
// unchanged.
TEST_F(DevicePropertyListTest, ValueToDisplayShowsTheEditListText) {
  struct Case {
    std::string name;
    std::string stored;
    std::string shown;
  };
  const Case cases[] = {
      {"RS232StopBits", "0", "1"},     {"RS232StopBits", "1", "1.5"},
      {"RS232StopBits", "2", "2"},     {"RS232StopBits", "5", "5"},
      {"RS232ByteSize", "8", "8"},     {"RS232ByteSize", "7", "7"},
      {"RS232ByteSize", "6", "6"},     {"RS232Parity", "0", "None"},
      {"RS232Parity", "1", "Odd"},     {"RS232Parity", "2", "Even"},
      {"RS232Parity", "3", "Mark"},    {"RS232Parity", "4", "Space"},
      {"RS232Parity", "7", "None"},    {"RS232Parity", "Odd", "None"},
      {"RS232Parity", "", "None"},     {"RS232BaudRate", "9600", "9600"},
      {"RS232BaudRate", "123", "123"}, {"RS232BaudRate", "fast", "fast"},
      {"RS232Port", "COM7", "COM7"},   {"Enabled", "true", "true"},
      {"rs232parity", "1", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.stored);
    EXPECT_EQ(list.ValueToDisplay(c.name, c.stored), c.shown);
  }
}

struct Texts {
  std::string name;
  std::string caption;
  std::string hint;
};

// These are the expected caption and hint for each default property, in the default order and
// written in UTF-8. The list returns CP1251 bytes, which the tests convert before comparing. The
// texts must match byte for byte, trailing blanks included.
const std::vector<Texts>& CommonTexts() {
  static const std::vector<Texts> texts = {
      {"DeviceName", "Имя устройства:",
       "Имя контролируемого устройства. Отображается в списке устройств и служит в "
       "реперезентативных целях. Должно быть уникальным в пределах драйвера. "},
      {"DeviceIPAddress", "IP адрес устройства:",
       "TCP/IP адрес устройства. Настоящая версия поддерживает только фиксированные адреса вида "
       "194.112.157.100."},
      {"DeviceAddress", "Логический адрес устройства:",
       "Логический или цифровой адрес устройства. Служит для идентификации устройства в пакете "
       "Quorvantis и при работе с устройством черех шлюзы преобразования протоколов."},
      {"IPPort", "Используемый IP порт:",
       "Номер порта, связанного с обслуживаемым протоколом. Уточняйте номер порта в описании "
       "протокола работы с контролируемым устройством."},
      {"TimeOut", "Время ожидания ответа:",
       "Время ожидания ответа от устройства (в милисекундах). Если устройство не ответило за "
       "установленный интервал времени, связь с устройством считается потерянной."},
      {"RetryCount", "Количество попыток соединения:",
       "Количество попыток установить связь с устройством до выдачи сигнала о потере связи. При "
       "потере связи тег контроля связи будет установлен в 1."},
      {"Enabled", "Устройство активно:",
       "Флаг разрешения/запрещения работы с контролируемым устройством. Если флаг сброшен "
       "драйвер не будет опрашивать устройство и отсылать команды к этому устройству."},
      {"RoutingPrefix", "Префикс роуминга тегов:",
       "Свойство идентифицирует префикс строки роуминга. Устройству будут приписаны теги с этим "
       "префиксом и соответствующим логическим адресом устройства."},
      {"ReqwestInterval", "Частота опроса устройства:",
       "Частота опроса устройства. Драйвер будет опрашивать устройство не чаще, чем "
       "установленный интервал опроса (милисекунды)."},
      {"PINGTimeOut", "Время ожидания ответа ICMP:",
       "Интервал времени, который требуется для проверки связи по протоколу ICMP. Как правило, "
       "этот интервал значительно меньше, чем время ожидания ответа от устройства. "},
      {"ICMPOnConnect", "Использовать ICMP для проверки связи:",
       "Флаг необходимости проверять доступность устройства в сети TCP/IP посылкой пакета "
       "TCP/IP. Если устройство не доступно по ICMP связь с устройством считается потерянной."},
      {"VarConnectStateName", "Тег контроля состояния связи:",
       "Имя тега контроля состояния связи. Тег устанавливается в 1 при потере связи и "
       "автоматически сбрасывается в 0 при восстановлении связи с устройством."},
      {"CommandStateName", "Тег квитирования команд:",
       "Имя тега квитирования команд. Значения тега необходимо смотреть в сопроводительной "
       "документации к драйверу."},
      {"VarBlockCommand", "Тег управления доступом:",
       "Если значение указанного тега станет равным 1, опрос устройства и отправка ему команд "
       "будут заблокированы."},
      {"RS232Port", "Порт RS232 или логический порт:",
       "Имя логического порта или порта RS232 для доступа к устройству. При многопоточном "
       "режиме работы все устройства, связанные с одним портом будут обслужены отдельным "
       "потоком."},
      {"RS232BaudRate", "Скорость передачи по порту RS-232:",
       "Скорость передачи данных по порту RS-232. Скорость передачи данных должна быть "
       "согласована со скоростью работы контролируемого устройства."},
      {"RS232StopBits", "Количество сатртовых/стоповых бит:",
       "Количество стартовых/стоповых бит. Данный параметр должен соответствовать аналогичному "
       "параметру на стороне контролируемого устройства."},
      {"RS232ByteSize", "Размер байта при передаче по RS-232:",
       "Количество стартовых/стоповых бит. Данный параметр должен соответствовать аналогичному "
       "параметру на стороне контролируемого устройства."},
      {"RS232Parity", "Проверять четность при передаче по RS-232:",
       "Способ проверки пакета по четности бит. Параметр должен быть согласован с аналогичным "
       "параметром на стороне контролируемого устройства."},
  };
  return texts;
}

TEST_F(DevicePropertyListTest, EveryCommonPropertyHasItsCaptionAndHint) {
  // There must be exactly one caption entry for each default record, so a new default property
  // needs its texts here.
  ASSERT_EQ(CommonTexts().size(), static_cast<std::size_t>(list.GetCount()));
  for (const Texts& t : CommonTexts()) {
    SCOPED_TRACE(t.name);
    std::string caption;
    std::string hint;
    EXPECT_TRUE(list.GetCaption(t.name, caption));
    EXPECT_TRUE(list.GetHint(t.name, hint));
    EXPECT_EQ(Utf8FromCp1251(caption), t.caption);
    EXPECT_EQ(Utf8FromCp1251(hint), t.hint);
  }
}

TEST_F(DevicePropertyListTest, CaptionAndHintIgnoreCaseAndBlanks) {
  std::string caption;
  std::string hint;
  // Caption and hint lookup ignores letter case and surrounding blanks, unlike FindProperty.
  EXPECT_TRUE(list.GetCaption(" devicename\t", caption));
  EXPECT_EQ(Utf8FromCp1251(caption), "Имя устройства:");
  EXPECT_TRUE(list.GetHint("RS232PARITY", hint));
  EXPECT_EQ(Utf8FromCp1251(hint), CommonTexts().back().hint);

  EXPECT_FALSE(list.GetCaption("NoSuchProperty", caption));
  EXPECT_EQ(caption, "???");
  EXPECT_FALSE(list.GetHint("NoSuchProperty", hint));
  EXPECT_EQ(hint, "");
  // Captions describe the known properties, not what the list happens to hold.
  list.SetValue("Custom", "v", kPropertyKindText);
  EXPECT_FALSE(list.GetCaption("Custom", caption));
  list.DeleteProperty("TimeOut");
  // TimeOut still has a caption after its record is deleted.
  EXPECT_TRUE(list.GetCaption("TimeOut", caption));
}

// A list that never called SetDefaults is empty and saves a bare session element. The argument is
// the number of leading spaces, and a negative count gives none. Values go between double quotes
// as they are: <, &, > and ' are not escaped, and an empty value is written as "".
TEST(DevicePropertyListStoredFormTest, SaveWritesOneSessionLine) {
  TDevicePropertyList list;
  EXPECT_EQ(list.SaveSettings(0), "<session />");
  list.SetValue("A", "1", kPropertyKindInteger);
  list.SetValue("B", "x<&>'y", kPropertyKindText);
  list.SetValue("C", "", kPropertyKindText);
  EXPECT_EQ(list.SaveSettings(6), "      <session A=\"1\" B=\"x<&>'y\" C=\"\" />");
  EXPECT_EQ(list.SaveSettings(-3), "<session A=\"1\" B=\"x<&>'y\" C=\"\" />");
}

TEST_F(DevicePropertyListTest, LoadReadsBackWhatSaveWrote) {
  // The round trip covers CP1251 bytes, slashes, an empty value, an apostrophe and an ampersand.
  // The CR LF pairs around the loaded line must not disturb reading.
  Store("DeviceName", Cp1251FromUtf8("Котёл №2"));
  Store("DeviceIPAddress", "10.0.0.7");
  Store("Enabled", "FALSE");
  Store("RS232Port", "/dev/ttyUSB0");
  Store("VarBlockCommand", "");
  Store("RoutingPrefix", "a='b' & c");
  const std::string saved = list.SaveSettings(6);

  TDevicePropertyList loaded;
  loaded.LoadSettings("\r\n" + saved + "\r\n");
  EXPECT_EQ(loaded.SaveSettings(6), saved);
}

// LoadSettings first resets to the defaults, which discards the stored 999 and "Custom". It then
// reads attributes from every element named session in any letter case, while other element names
// are ignored. Only names already in the defaults are taken, so the count stays 19. The second
// session element's closing tag is also accepted.
TEST_F(DevicePropertyListTest, LoadStartsFromDefaultsAndNeverAddsProperties) {
  Store("TimeOut", "999");
  list.SetValue("Custom", "v", kPropertyKindText);
  list.LoadSettings(
      "<other TimeOut=\"1\"/>\r\n"
      "<SESSION DeviceName=\"Pump\" Unknown=\"x\" timeout=\"5\" />\r\n"
      "<Session RetryCount=\"7\" DeviceName=\"Pump 2\"></Session>");
  EXPECT_EQ(list.GetCount(), 19);
  EXPECT_EQ(list.FindProperty("Custom"), nullptr);
  EXPECT_EQ(list.FindProperty("Unknown"), nullptr);
  // Attribute names match exactly; the later element wins.
  EXPECT_EQ(list.GetValue("TimeOut", ""), "100");
  EXPECT_EQ(list.GetValue("DeviceName", ""), "Pump 2");
  EXPECT_EQ(list.GetValue("RetryCount", ""), "7");
  // Not mentioned: default.
  EXPECT_EQ(list.GetValue("Enabled", ""), "TRUE");
  EXPECT_TRUE(list.GetBool("Enabled", false));
}

TEST_F(DevicePropertyListTest, LoadOfTextWithoutSessionGivesDefaults) {
  // Texts with no session element: blank text, a cut-off tag, other elements and a longer name
  // ("sessionX").
  const std::string texts[] = {"",         "   ",     "plain text",
                               "<session", "<a><b/>", "<sessionX A=\"1\"/>"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // The value is changed before every load, so each row proves that the reset happened again.
    Store("TimeOut", "999");
    list.LoadSettings(text);
    EXPECT_EQ(list.GetValue("TimeOut", ""), "100");
    EXPECT_EQ(list.GetCount(), 19);
  }
}

// SaveSettings writes the inner quote raw, so on reading back DeviceName ends at that quote and
// only "Big " is kept.
TEST_F(DevicePropertyListTest, QuoteInsideAValueCutsItOnReload) {
  Store("DeviceName", "Big \"Pump");
  Store("DeviceIPAddress", "10.0.0.7");
  Store("TimeOut", "250");

  TDevicePropertyList loaded;
  loaded.LoadSettings(list.SaveSettings(0));
  EXPECT_EQ(loaded.GetValue("DeviceName", ""), "Big ");
  // The stray quote swallows the next name, which keeps its default.
  EXPECT_EQ(loaded.GetValue("DeviceIPAddress", "?"), "");
  // Reading continues after the disturbed attributes, so TimeOut still comes back as 250.
  EXPECT_EQ(loaded.GetValue("TimeOut", ""), "250");
}

}  // namespace
}  // namespace orlimbex
