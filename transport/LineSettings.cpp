#include "transport/LineSettings.h"

#include "base/Text.h"
#include "description/DevicePropertyList.h"
#include "platform/PrivateProfile.h"
#include "platform/SerialPort.h"
#include "transport/QuorvantisConnection.h"

namespace orlimbex {

namespace {

constexpr std::string_view kSectionWord = "port";
constexpr std::string_view kEveryLine = "*";
constexpr const char* kEchoKey = "echo";
// The TCP port a device without "IPPort" is reached on.
constexpr int32_t kDefaultTcpPort = 502;

// The NAME of a section "port NAME"; false for any other section.
bool LineOfSection(const std::string& section, std::string& name) {
  const std::string text = TrimText(section);
  if (text.size() <= kSectionWord.size() ||
      !SameTextAscii(std::string_view(text).substr(0, kSectionWord.size()), kSectionWord) ||
      static_cast<unsigned char>(text[kSectionWord.size()]) > ' ') {
    return false;
  }
  name = TrimText(text.substr(kSectionWord.size()));
  return !name.empty();
}

TLineSettings ReadLine(const TPrivateProfile& settings, const std::string& section,
                       const TLineSettings& defaults) {
  TLineSettings line;
  line.Echo = settings.ReadBool(section, kEchoKey, defaults.Echo);
  return line;
}

}  // namespace

std::string LineName(const TDevicePropertyList& properties) {
  if (UsesTcpTransport(properties)) {
    return TrimText(properties.GetValue("DeviceIPAddress", "")) + ":" +
           std::to_string(properties.GetInt("IPPort", kDefaultTcpPort));
  }
  return SerialLineKey(properties.GetValue("RS232Port", ""));
}

std::string LineLabel(const TDevicePropertyList& properties) {
  if (UsesTcpTransport(properties)) return LineName(properties);
  return properties.GetValue("RS232Port", "");
}

TLineSettingsTable::TLineSettingsTable(const TPrivateProfile& settings) {
  const std::vector<std::string> sections = settings.SectionNames();
  std::string name;
  // The defaults first, wherever "port *" stands, so that every line falls back on them.
  for (const std::string& section : sections) {
    if (LineOfSection(section, name) && name == kEveryLine) {
      defaults_ = ReadLine(settings, section, defaults_);
      break;
    }
  }
  for (const std::string& section : sections) {
    if (LineOfSection(section, name) && name != kEveryLine)
      lines_.push_back({name, ReadLine(settings, section, defaults_)});
  }
}

const TLineSettings& TLineSettingsTable::For(const TDevicePropertyList& properties) const {
  return ForLine(UsesTcpTransport(properties), LineName(properties));
}

const TLineSettings& TLineSettingsTable::ForLine(bool tcp, const std::string& name) const {
  for (const TLine& line : lines_) {
    // Host names ignore letter case; serial ports match as the driver matches them.
    const bool same = tcp ? SameTextAscii(line.Name, name) : SerialLineKey(line.Name) == name;
    if (same) return line.Settings;
  }
  return defaults_;
}

}  // namespace orlimbex
