// What an integrator tunes per line in the driver's settings file: a section "port NAME" for
// each line that needs it, NAME being a serial port (any spelling of it: "COM1", "com1" and
// "\\.\COM1" are one line) or HOST:PORT for a device reached over TCP; a section "port *" gives
// every line without a section of its own its defaults. A value that cannot be read is the
// default, as for every key of the file.
#pragma once

#include <string>
#include <vector>

namespace orlimbex {

class TDevicePropertyList;
class TPrivateProfile;

struct TLineSettings {
  // "echo=1": the line returns every request before the reply (2-wire RS-485 adapters), so each
  // exchange first takes back the bytes just sent.
  bool Echo = false;
};

// The name of the line a device with these properties uses: its serial port's one name, or
// HOST:PORT when it is reached over TCP. Two devices on one line give the same name.
std::string LineName(const TDevicePropertyList& properties);
// The same line as the device list spells it (its "RS232Port" as written), for telling an
// integrator which "port NAME" section to write.
std::string LineLabel(const TDevicePropertyList& properties);

class TLineSettingsTable {
 public:
  // Every line with the defaults.
  TLineSettingsTable() = default;
  explicit TLineSettingsTable(const TPrivateProfile& settings);

  // The settings of the line a device with these properties uses.
  const TLineSettings& For(const TDevicePropertyList& properties) const;

 private:
  struct TLine {
    std::string Name;  // as the section writes it
    TLineSettings Settings;
  };
  const TLineSettings& ForLine(bool tcp, const std::string& name) const;

  TLineSettings defaults_;
  std::vector<TLine> lines_;
};

}  // namespace orlimbex
