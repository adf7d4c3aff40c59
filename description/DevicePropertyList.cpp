/*
 * Holds the named settings of a device as records of name, value and kind. SetDefaults builds the
 * common set from a fixed table, which also supplies each property's default, caption and hint.
 * Record lookups trim the name and match letter case, while caption and hint lookups ignore case.
 * The property editor gets a kind, a range and a list of choices from GetEditInfo. It turns a
 * picked index into a stored code with ValueFromList and turns the code back into shown text with
 * ValueToDisplay. SaveSettings writes the records as one "session" element, and LoadSettings reads
 * such elements back after resetting to the defaults.
 */
#include "description/DevicePropertyList.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "base/Cp1251.h"
#include "base/Text.h"
#include "description/XMLDataItem.h"
#include "description/XMLReader.h"

namespace orlimbex {

namespace {

// One row of the common table: the property's name, its kind, its default text, and its caption
// and hint in UTF-8.
struct CommonProperty {
  const char* name;
  uint8_t kind;
  const char* defaultValue;
  const char* captionUtf8;
  const char* hintUtf8;
};

// Used by both the stop-bits row and the byte-size row.
constexpr const char* kSerialBitsHint =
    "Количество стартовых/стоповых бит. Данный параметр должен соответствовать аналогичному "
    "параметру на стороне контролируемого устройства.";

// The properties every device has, in the order SetDefaults creates them. The captions and
// hints are what integrators know from the property editor, typos included.
constexpr std::array<CommonProperty, 19> kCommonProperties = {{
    {"DeviceName", kPropertyKindText, "New device", "Имя устройства:",
     "Имя контролируемого устройства. Отображается в списке устройств и служит в "
     "реперезентативных целях. Должно быть уникальным в пределах драйвера. "},
    {"DeviceIPAddress", kPropertyKindText, "", "IP адрес устройства:",
     "TCP/IP адрес устройства. Настоящая версия поддерживает только фиксированные адреса вида "
     "194.112.157.100."},
    {"DeviceAddress", kPropertyKindInteger, "1", "Логический адрес устройства:",
     "Логический или цифровой адрес устройства. Служит для идентификации устройства в пакете "
     "Quorvantis и при работе с устройством черех шлюзы преобразования протоколов."},
    {"IPPort", kPropertyKindInteger, "502", "Используемый IP порт:",
     "Номер порта, связанного с обслуживаемым протоколом. Уточняйте номер порта в описании "
     "протокола работы с контролируемым устройством."},
    {"TimeOut", kPropertyKindInteger, "100", "Время ожидания ответа:",
     "Время ожидания ответа от устройства (в милисекундах). Если устройство не ответило за "
     "установленный интервал времени, связь с устройством считается потерянной."},
    {"RetryCount", kPropertyKindInteger, "3", "Количество попыток соединения:",
     "Количество попыток установить связь с устройством до выдачи сигнала о потере связи. При "
     "потере связи тег контроля связи будет установлен в 1."},
    {"Enabled", kPropertyKindBoolean, "TRUE", "Устройство активно:",
     "Флаг разрешения/запрещения работы с контролируемым устройством. Если флаг сброшен драйвер "
     "не будет опрашивать устройство и отсылать команды к этому устройству."},
    {"RoutingPrefix", kPropertyKindText, "QUORVANTIS", "Префикс роуминга тегов:",
     "Свойство идентифицирует префикс строки роуминга. Устройству будут приписаны теги с этим "
     "префиксом и соответствующим логическим адресом устройства."},
    {"ReqwestInterval", kPropertyKindInteger, "2000", "Частота опроса устройства:",
     "Частота опроса устройства. Драйвер будет опрашивать устройство не чаще, чем установленный "
     "интервал опроса (милисекунды)."},
    {"PINGTimeOut", kPropertyKindInteger, "500", "Время ожидания ответа ICMP:",
     "Интервал времени, который требуется для проверки связи по протоколу ICMP. Как правило, "
     "этот интервал значительно меньше, чем время ожидания ответа от устройства. "},
    {"ICMPOnConnect", kPropertyKindBoolean, "TRUE", "Использовать ICMP для проверки связи:",
     "Флаг необходимости проверять доступность устройства в сети TCP/IP посылкой пакета TCP/IP. "
     "Если устройство не доступно по ICMP связь с устройством считается потерянной."},
    {"VarConnectStateName", kPropertyKindTag, "", "Тег контроля состояния связи:",
     "Имя тега контроля состояния связи. Тег устанавливается в 1 при потере связи и "
     "автоматически сбрасывается в 0 при восстановлении связи с устройством."},
    {"CommandStateName", kPropertyKindTag, "", "Тег квитирования команд:",
     "Имя тега квитирования команд. Значения тега необходимо смотреть в сопроводительной "
     "документации к драйверу."},
    {"VarBlockCommand", kPropertyKindTag, "", "Тег управления доступом:",
     "Если значение указанного тега станет равным 1, опрос устройства и отправка ему команд "
     "будут заблокированы."},
    {"RS232Port", kPropertyKindList, "COM1", "Порт RS232 или логический порт:",
     "Имя логического порта или порта RS232 для доступа к устройству. При многопоточном режиме "
     "работы все устройства, связанные с одним портом будут обслужены отдельным потоком."},
    {"RS232BaudRate", kPropertyKindList, "9600", "Скорость передачи по порту RS-232:",
     "Скорость передачи данных по порту RS-232. Скорость передачи данных должна быть "
     "согласована со скоростью работы контролируемого устройства."},
    {"RS232StopBits", kPropertyKindList, "0",
     "Количество сатртовых/стоповых бит:", kSerialBitsHint},
    {"RS232ByteSize", kPropertyKindList, "8",
     "Размер байта при передаче по RS-232:", kSerialBitsHint},
    {"RS232Parity", kPropertyKindList, "0", "Проверять четность при передаче по RS-232:",
     "Способ проверки пакета по четности бит. Параметр должен быть согласован с аналогичным "
     "параметром на стороне контролируемого устройства."},
}};

struct Texts {
  std::string caption;
  std::string hint;
};

// Converted once; the index matches kCommonProperties.
const std::vector<Texts>& CommonTexts() {
  // The function-local static is built on the first call, which converts each caption and hint
  // from UTF-8 to code page 1251 once. C++ runs that first initialization only once, even when
  // several callers arrive at the same time.
  static const std::vector<Texts> texts = [] {
    std::vector<Texts> result;
    for (const CommonProperty& property : kCommonProperties)
      result.push_back({Cp1251FromUtf8(property.captionUtf8), Cp1251FromUtf8(property.hintUtf8)});
    return result;
  }();
  return texts;
}

// Position in kCommonProperties of the name as written (letter case significant or not).
int FindCommon(const std::string& name, bool ignoreCase) {
  // A linear scan. GetDefault matches names with letter case, while GetCaption and GetHint match
  // them without.
  for (std::size_t i = 0; i < kCommonProperties.size(); ++i) {
    const char* candidate = kCommonProperties[i].name;
    if (ignoreCase ? SameTextAscii(name, candidate) : name == candidate) return static_cast<int>(i);
  }
  return -1;
}

// The rates offered in the editor and accepted as stored values, in the order they are shown.
constexpr std::array<int32_t, 15> kBaudRates = {110,   300,   600,    1200,   2400,
                                                4800,  9600,  14400,  19200,  38400,
                                                56000, 57600, 115200, 128000, 256000};

bool IsBaudRate(int32_t value) {
  return std::find(kBaudRates.begin(), kBaudRates.end(), value) != kBaudRates.end();
}

// The choices for RS232Port run from COM1 to COM255.
constexpr int32_t kHighestComPort = 255;

// Shown and stored texts of the choice properties whose codes differ from what is shown.
constexpr std::array<const char*, 3> kStopBitsShown = {"1", "1.5", "2"};
// The byte size is stored as the shown text itself ("8" or "7"), not as an index.
constexpr std::array<const char*, 2> kByteSizeShown = {"8", "7"};
// Parity codes are the indexes into this array: "None" is 0, and so on up to "Space", which is 4.
constexpr std::array<const char*, 5> kParityShown = {"None", "Odd", "Even", "Mark", "Space"};

// Appends every text in array order, each as a std::string.
template <std::size_t N>
void AppendAll(std::vector<std::string>& list, const std::array<const char*, N>& texts) {
  list.insert(list.end(), texts.begin(), texts.end());
}

}  // namespace

// Replaces every record with a copy of each record in the source, in the same order, skipping null
// slots in the source.
void TDevicePropertyList::Assign(const TDevicePropertyList& source) {
  // Assigning a list to itself must not empty it.
  if (&source == this) return;
  FreeAll();
  for (int32_t i = 0; i < source.GetCount(); ++i) {
    const TDeviceProperty* property = source.Item(i);
    if (property != nullptr) Insert(new TDeviceProperty(*property));
  }
}

// Drops every record and recreates the 19 common properties in table order, each with its default
// value and kind.
void TDevicePropertyList::SetDefaults() {
  FreeAll();
  for (const CommonProperty& property : kCommonProperties)
    SetValue(property.name, GetDefault(property.name), property.kind);
}

// Trims the name and matches it, letter case included, against the common table. An unknown name,
// or one written in another case, gives an empty string.
std::string TDevicePropertyList::GetDefault(const std::string& name) const {
  const int index = FindCommon(TrimText(name), false);
  return index < 0 ? std::string()
                   : kCommonProperties[static_cast<std::size_t>(index)].defaultValue;
}

// All outputs are first reset to kind integer, range 0 to INT32_MAX and an empty list, and an
// unknown name returns false with these values. Booleans get 0..1 with FALSE and TRUE. IPPort and
// DeviceAddress get fixed ranges. The choice properties fill the list and get a range from 0 to
// its last index, for example 0..254 for the 255 COM ports.
bool TDevicePropertyList::GetEditInfo(const std::string& name, std::vector<std::string>* list,
                                      uint8_t& kind, int32_t& minimum, int32_t& maximum) const {
  minimum = 0;
  maximum = std::numeric_limits<int32_t>::max();
  kind = kPropertyKindInteger;
  if (list != nullptr) list->clear();
  const TDeviceProperty* property = FindProperty(name);
  if (property == nullptr) return false;
  kind = property->Kind;

  const std::string& key = property->Name;
  // The kind is tested before the name, so a property stored with the boolean kind gets 0..1
  // whatever its name is.
  if (kind == kPropertyKindBoolean) {
    minimum = 0;
    maximum = 1;
    if (list != nullptr) *list = {"FALSE", "TRUE"};
  } else if (key == "IPPort") {
    minimum = 1;
    maximum = 65535;
  } else if (key == "DeviceAddress") {
    minimum = 1;
    maximum = 255;
  } else if (list != nullptr) {
    if (key == "RS232Port") {
      for (int32_t port = 1; port <= kHighestComPort; ++port)
        list->push_back("COM" + std::to_string(port));
    } else if (key == "RS232BaudRate") {
      for (int32_t rate : kBaudRates)
        list->push_back(std::to_string(rate));
    } else if (key == "RS232StopBits") {
      AppendAll(*list, kStopBitsShown);
    } else if (key == "RS232ByteSize") {
      AppendAll(*list, kByteSizeShown);
    } else if (key == "RS232Parity") {
      AppendAll(*list, kParityShown);
    } else {
      // Any other property has no choices, so it keeps the default range.
      return true;
    }
    minimum = 0;
    maximum = static_cast<int32_t>(list->size()) - 1;
  }
  return true;
}

// Returns the stored text as it is, untrimmed. Only a missing property gives defaultValue.
std::string TDevicePropertyList::GetValue(const std::string& name,
                                          const std::string& defaultValue) const {
  const TDeviceProperty* property = FindProperty(name);
  return property == nullptr ? defaultValue : property->Value;
}

int32_t TDevicePropertyList::GetInt(const std::string& name, int32_t defaultValue) const {
  const TDeviceProperty* property = FindProperty(name);
  int32_t value = 0;
  // The stored text is trimmed before parsing, and text that does not parse gives the default,
  // just like a missing property.
  if (property == nullptr || !ParseInteger(TrimText(property->Value), value)) return defaultValue;
  return value;
}

bool TDevicePropertyList::GetBool(const std::string& name, bool defaultValue) const {
  const TDeviceProperty* property = FindProperty(name);
  if (property == nullptr) return defaultValue;
  bool value = false;
  return ParseBoolean(TrimText(property->Value), value) ? value : defaultValue;
}

// Turns the index of a picked choice into the text stored for the property. A null list, or an
// index outside the list, gives an empty string.
std::string TDevicePropertyList::ValueFromList(const std::string& name,
                                               const std::vector<std::string>* list,
                                               int32_t index) const {
  if (list == nullptr || index < 0 || static_cast<std::size_t>(index) >= list->size()) return {};
  const std::string& text = (*list)[static_cast<std::size_t>(index)];
  const std::string key = TrimText(name);
  if (key == "RS232BaudRate") {
    int32_t rate = 0;
    // Text that does not parse becomes 9600, which passes IsBaudRate. A number that is not in the
    // table, such as "12345", is stored as written.
    if (!ParseInteger(text, rate)) rate = 9600;
    return IsBaudRate(rate) ? std::to_string(rate) : text;
  }
  if (key == "RS232StopBits") {
    // Shown "1.5" is code 1 and "2" is code 2. "1" and any other text fall back to code 0.
    if (text == "1.5") return "1";
    if (text == "2") return "2";
    return "0";
  }
  if (key == "RS232ByteSize") return text == "7" ? "7" : "8";
  if (key == "RS232Parity") {
    // The loop starts at 1 because index 0 needs no match: "None" and unknown texts both end up as
    // "0", while "Even" gives "2".
    for (std::size_t code = 1; code < kParityShown.size(); ++code) {
      if (text == kParityShown[code]) return std::to_string(code);
    }
    return "0";
  }
  return text;
}

// Turns a stored value back into the text the editor shows, the reverse of ValueFromList.
std::string TDevicePropertyList::ValueToDisplay(const std::string& name,
                                                const std::string& value) const {
  const std::string key = TrimText(name);
  if (key == "RS232BaudRate") {
    int32_t rate = 0;
    // A known rate is rewritten through std::to_string, and anything else is shown unchanged.
    if (ParseInteger(value, rate) && IsBaudRate(rate)) return std::to_string(rate);
    return value;
  }
  if (key == "RS232StopBits") {
    // Code "0" shows as "1", "1" shows as "1.5" and "2" shows as "2". Any other text is shown as
    // stored.
    for (std::size_t code = 0; code < kStopBitsShown.size(); ++code) {
      if (value == std::to_string(code)) return kStopBitsShown[code];
    }
    return value;
  }
  if (key == "RS232Parity") {
    for (std::size_t code = 1; code < kParityShown.size(); ++code) {
      if (value == std::to_string(code)) return kParityShown[code];
    }
    // Anything the port would not understand is shown as the setting it falls back to.
    return kParityShown[0];
  }
  // The byte size shows its stored code as it is, like every other property.
  return value;
}

// Looks up the trimmed name while ignoring letter case, so "devicename" finds the caption of
// DeviceName. The caption comes back in code page 1251.
bool TDevicePropertyList::GetCaption(const std::string& name, std::string& caption) const {
  const int index = FindCommon(TrimText(name), true);
  if (index < 0) {
    caption = "???";
    return false;
  }
  caption = CommonTexts()[static_cast<std::size_t>(index)].caption;
  return true;
}

// Uses the same lookup as GetCaption, and an unknown name clears the hint.
bool TDevicePropertyList::GetHint(const std::string& name, std::string& hint) const {
  const int index = FindCommon(TrimText(name), true);
  if (index < 0) {
    hint.clear();
    return false;
  }
  hint = CommonTexts()[static_cast<std::size_t>(index)].hint;
  return true;
}

// Returns false without looking at either argument.
bool TDevicePropertyList::PropertyHook(const std::string& /*name*/, const std::string& /*value*/) {
  return false;
}

// Reuses the const lookup. The cast removes only the const that std::as_const added to this
// non-const list.
TDeviceProperty* TDevicePropertyList::FindProperty(const std::string& name) {
  return const_cast<TDeviceProperty*>(std::as_const(*this).FindProperty(name));
}

// Scans the records in order for the trimmed name, matched with letter case. Null slots are
// skipped, and the first match wins.
const TDeviceProperty* TDevicePropertyList::FindProperty(const std::string& name) const {
  const std::string key = TrimText(name);
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TDeviceProperty* property = Item(i);
    if (property != nullptr && property->Name == key) return property;
  }
  return nullptr;
}

// Creates the record under the trimmed name when it is missing, and otherwise overwrites it.
// Either way, both the value and the kind are replaced. A name that is empty after trimming is
// refused with false.
bool TDevicePropertyList::SetValue(const std::string& name, const std::string& value,
                                   uint8_t kind) {
  const std::string key = TrimText(name);
  if (key.empty()) return false;
  TDeviceProperty* property = FindProperty(key);
  if (property == nullptr) {
    property = new TDeviceProperty{key, {}, kind};
    Insert(property);
    // A list that could not take the record (it never should) must not leak it.
    if (IndexOf(property) < 0) {
      delete property;
      return false;
    }
  }
  property->Value = value;
  property->Kind = kind;
  return true;
}

// Finds the record the way FindProperty does and passes its position to AtFree. Returns false when
// no record matches.
bool TDevicePropertyList::DeleteProperty(const std::string& name) {
  TDeviceProperty* property = FindProperty(name);
  if (property == nullptr) return false;
  AtFree(IndexOf(property));
  return true;
}

// Writes every record as an attribute of one self-closed session element on a single line,
// indented by `indent` spaces, where a negative indent counts as zero. With indent 2 and the
// single record DeviceName = "New device", the result is `  <session DeviceName="New device" />`.
std::string TDevicePropertyList::SaveSettings(int indent) const {
  std::string line(static_cast<std::size_t>(std::max(indent, 0)), ' ');
  line += "<session ";
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TDeviceProperty* property = Item(i);
    if (property == nullptr) continue;
    line += property->Name + "=\"" + property->Value + "\" ";
  }
  line += "/>";
  return line;
}

// Resets to the defaults, then reads each session element in the entry, ignoring the letter case
// of the element's name. Only properties already in the list take values from its attributes, and
// attributes that name other properties are ignored. A property with no attribute keeps its
// current value, and a later session element overrides an earlier one.
void TDevicePropertyList::LoadSettings(const std::string& deviceEntryText) {
  SetDefaults();
  TXMLElementCutter elements(deviceEntryText);
  for (;;) {
    const std::size_t before = elements.Rest().size();
    const std::string element = elements.Next();
    // Stop when nothing more can be cut, and never spin on a text the reader cannot shorten.
    if (element.empty() || elements.Rest().size() >= before) break;
    TXMLDataItem item;
    // The parse result is not checked on purpose: when a value holding a quote derails the
    // attribute reader, the attributes read before the fault still count.
    item.SetXML(element);
    // Elements with any other name are skipped rather than treated as errors.
    if (!SameTextAscii(item.Name, "session")) continue;
    for (int32_t i = 0; i < GetCount(); ++i) {
      TDeviceProperty* property = Item(i);
      if (property != nullptr) property->Value = item.GetAttribute(property->Name, property->Value);
    }
  }
}

}  // namespace orlimbex
