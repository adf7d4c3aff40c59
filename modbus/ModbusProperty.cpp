#include "modbus/ModbusProperty.h"

#include <array>

#include "base/Cp1251.h"
#include "base/Text.h"
#include "description/EDDV3File.h"

namespace orlimbex {

namespace {

// Edit-list index -> shown text and stored code of TypeOfConnection.
constexpr std::array<const char*, 3> kConnectionShown = {
    "TCP Server connection", "COM port connection", "ModbusTCP/RTU convertor"};
constexpr const char* kConnectionTcp = "TCP/IP";
constexpr const char* kConnectionSerial = "RS232";
constexpr const char* kConnectionConverter = "TCP/RTU";

constexpr const char* kDefaultRequestType = "default";
constexpr const char* kDefaultIPPort = "4001";

struct ModbusTexts {
  const char* name;
  std::string caption;
  std::string hint;  // empty: no hint of our own
};

// Converted once. Unlike the common captions these four names must match in letter case.
const std::array<ModbusTexts, 4>& Texts() {
  static const std::array<ModbusTexts, 4> texts = {{
      {"DeviceIPAddress", Cp1251FromUtf8("Адрес конвертора RSXXX в Ethernet:"),
       Cp1251FromUtf8("Адрес преобразователя портов RS-232/485/422 в Ethernet. Прежде чем "
                      "открыть порт будет проверена связь с преобразователем по протоколу "
                      "ICMP.")},
      {"IPPort", Cp1251FromUtf8("Порт преобразователя:"),
       Cp1251FromUtf8(
           "Порт установленный в преобразователе MOXA для доступа по протоколу TCP/IP.")},
      {"TypeOfConnection", Cp1251FromUtf8("Тип соединения с устройством:"),
       Cp1251FromUtf8("Доступ к устройству возможен как в режиме TCP Server через "
                      "преобразователь, так и через физический или виртуальный "
                      "последовательный порт.")},
      {"RequestType", Cp1251FromUtf8("Список запросов к панели:"), std::string()},
  }};
  return texts;
}

const ModbusTexts* FindTexts(const std::string& name) {
  const std::string key = TrimText(name);
  for (const ModbusTexts& texts : Texts()) {
    if (key == texts.name) return &texts;
  }
  return nullptr;
}

}  // namespace

TModbus_Property::TModbus_Property(const TEDDV3File* descriptions) : Descriptions(descriptions) {}

void TModbus_Property::SetDefaults() {
  TDevicePropertyList::SetDefaults();
  // Re-appended so that the network settings follow the connection choice they depend on.
  DeleteProperty("IPPort");
  DeleteProperty("DeviceIPAddress");
  SetValue("TypeOfConnection", kConnectionTcp, kPropertyKindList);
  SetValue("DeviceIPAddress", "127.0.0.1", kPropertyKindText);
  SetValue("IPPort", kDefaultIPPort, kPropertyKindInteger);
  SetValue("RequestType", kDefaultRequestType, kPropertyKindList);
}

std::string TModbus_Property::GetDefault(const std::string& name) const {
  const std::string key = TrimText(name);
  if (key == "RoutingPrefix" || key == "DeviceName") return "OVEN";
  if (key == "IPPort") return kDefaultIPPort;
  if (key == "TypeOfConnection") return kConnectionTcp;
  if (key == "RequestType") return kDefaultRequestType;
  if (key == "VarBlockCommand") return {};
  return TDevicePropertyList::GetDefault(name);
}

bool TModbus_Property::GetEditInfo(const std::string& name, std::vector<std::string>* list,
                                   uint8_t& kind, int32_t& minimum, int32_t& maximum) const {
  if (!TDevicePropertyList::GetEditInfo(name, list, kind, minimum, maximum)) return false;
  if (list == nullptr) return true;
  const std::string key = TrimText(name);
  if (key == "TypeOfConnection") {
    list->assign(kConnectionShown.begin(), kConnectionShown.end());
  } else if (key == "RequestType") {
    // Without a description file there is nothing to choose from.
    if (Descriptions != nullptr) {
      for (int32_t i = 0; i < Descriptions->GetCount(); ++i) {
        const TDeviceDescription* description = Descriptions->Description(i);
        if (description != nullptr) list->push_back(description->Name);
      }
    }
  } else {
    return true;
  }
  minimum = 0;
  maximum = static_cast<int32_t>(list->size()) - 1;
  return true;
}

std::string TModbus_Property::ValueFromList(const std::string& name,
                                            const std::vector<std::string>* list,
                                            int32_t index) const {
  const std::string key = TrimText(name);
  if (key == "TypeOfConnection") {
    // Decided by the index alone: whatever is not one of the two TCP entries means the port.
    if (index == 0) return kConnectionTcp;
    if (index == 2) return kConnectionConverter;
    return kConnectionSerial;
  }
  // RequestType stores the chosen name as it is, which the base already does. A missing list
  // or an index outside it is the caller's mistake; it gets an empty name rather than a crash.
  return TDevicePropertyList::ValueFromList(name, list, index);
}

std::string TModbus_Property::ValueToDisplay(const std::string& name,
                                             const std::string& value) const {
  if (TrimText(name) == "TypeOfConnection") {
    // Only the exact codes map; any other text, "rs232" included, shows the first choice.
    if (value == kConnectionSerial) return kConnectionShown[1];
    if (value == kConnectionConverter) return kConnectionShown[2];
    return kConnectionShown[0];
  }
  return TDevicePropertyList::ValueToDisplay(name, value);
}

bool TModbus_Property::GetCaption(const std::string& name, std::string& caption) const {
  if (const ModbusTexts* texts = FindTexts(name)) {
    caption = texts->caption;
    return true;
  }
  return TDevicePropertyList::GetCaption(name, caption);
}

bool TModbus_Property::GetHint(const std::string& name, std::string& hint) const {
  const ModbusTexts* texts = FindTexts(name);
  if (texts != nullptr && !texts->hint.empty()) {
    hint = texts->hint;
    return true;
  }
  return TDevicePropertyList::GetHint(name, hint);
}

}  // namespace orlimbex
