// One row of a serial line-settings table: the device's properties, and what the opened port
// reports back. Shared by the Linux and the Windows serial tests, which run the same table
// over a pseudo-terminal and a wine COM port.
#pragma once

#include <cstdint>
#include <string>

#include "description/DevicePropertyList.h"

namespace orlimbex::test {

struct TSerialLineCase {
  const char* name;
  const char* baudRate;
  const char* byteSize;
  const char* parity;  // null: not among the properties
  const char* stopBits;
  uint32_t reportedRate;
  uint8_t reportedStopBits;  // one and a half reads back as two where termios has no such thing
};

// Gives `properties` this line on `port`, as a device list would.
inline void SetSerialLine(TDevicePropertyList& properties, const std::string& port,
                          const TSerialLineCase& line) {
  properties.SetValue("RS232Port", port, kPropertyKindText);
  properties.SetValue("RS232BaudRate", line.baudRate, kPropertyKindList);
  properties.SetValue("RS232ByteSize", line.byteSize, kPropertyKindList);
  if (line.parity != nullptr) properties.SetValue("RS232Parity", line.parity, kPropertyKindList);
  properties.SetValue("RS232StopBits", line.stopBits, kPropertyKindList);
}

}  // namespace orlimbex::test
