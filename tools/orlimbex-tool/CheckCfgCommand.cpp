/*
 * Implements check-cfg. TToolProject loads the directory's device list together with its
 * description file. The command then prints the list header and one line per device, looking up
 * each device's description name among the loaded descriptions. A failed project load ends the run
 * at once with 1. A description failure, or any device whose name matches nothing, sets the exit
 * code to 1 only after every device has been printed. Connection details come from building the
 * connection object out of the device's own properties through the device list.
 */
#include "tools/orlimbex-tool/CheckCfgCommand.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "base/Cp1251.h"
#include "description/EDDModbusFile.h"
#include "engine/DeviceList.h"
#include "engine/DriverContext.h"
#include "modbus/ModbusDevice.h"
#include "platform/ConsoleText.h"
#include "platform/FilePath.h"
#include "tools/orlimbex-tool/PrintingReporter.h"
#include "tools/orlimbex-tool/ToolProject.h"
#include "transport/QVTCPConnection.h"
#include "transport/RS232Connection.h"

namespace orlimbex {

namespace {

// Used as the command name in messages and passed to TToolProject.
constexpr const char* kCommand = "check-cfg";

void PrintUsage() {
  WriteText(
      stderr,
      "usage: orlimbex-tool check-cfg DIR\n"
      "  Loads DIR/Orlimbex.cfg with DIR/Orlimbex.edd as the driver loads them. Prints the\n"
      "  header values and one line per device, or the reasons for failure, and exits 1 when\n"
      "  a file is refused or a device's RequestType names no loaded description.\n");
}

const char* BooleanText(bool value) {
  return value ? "True" : "False";
}

// The connection the driver would open for the device, from the same properties.
std::string DescribeConnection(TDeviceList& list, const TDevice& device) {
  // When the property is missing, an empty type is printed, quoted.
  const std::string type = device.Properties->GetValue("TypeOfConnection", "");
  std::string text = "connection " + QuoteForTerminal(type);
  // Builds the actual connection object instead of reading raw properties, so the address and port
  // shown are the values that object holds. The object is released when the function returns.
  const std::unique_ptr<TQuorvantisConnection> connection =
      list.CreateConnection(*device.Properties);
  // Only TCP and RS232 connections add details. dynamic_cast yields null for any other type and
  // for a null connection, so those print only the type.
  if (const auto* tcp = dynamic_cast<const TQVTCPConnection*>(connection.get())) {
    text += " address " + QuoteForTerminal(tcp->DeviceIPAddress) + " port " +
            std::to_string(tcp->IPPort);
  } else if (const auto* serial = dynamic_cast<const TRS232_Connection*>(connection.get())) {
    text += " port " + QuoteForTerminal(serial->PortName);
  }
  return text;
}

}  // namespace

int RunCheckCfgCommand(const std::vector<std::string>& arguments) {
  // Exactly one non-empty argument is accepted; anything else prints usage and returns 2.
  if (arguments.size() != 1 || arguments[0].empty()) {
    PrintUsage();
    return 2;
  }
  TToolProject project(arguments[0], kCommand);
  // A failed load returns 1 before the header is printed.
  if (!project.Load()) return 1;
  // A description failure does not stop the run: the devices are still listed and the exit code
  // becomes 1.
  bool failed = project.DescriptionFailed();
  TProjectDeviceList& list = project.List;
  const TEDDModbusFile& descriptions = project.Descriptions;
  const std::string& descriptionFileName = project.DescriptionFileName;

  const TDeviceListHeader& header = list.Header;
  PrintText(
      stdout,
      "header ThreadOnPort %s ErrorMngrDisabled %s GeneralCommandInterval %d AutoRunServer %s "
      "CheckServerInterval %d\n",
      BooleanText(header.ThreadOnPort), BooleanText(header.ErrorMngrDisabled),
      header.GeneralCommandInterval, BooleanText(header.AutoRunServer), header.CheckServerInterval);

  for (int32_t i = 0; i < list.GetCount(); ++i) {
    const TDevice& device = *list.Device(i);
    const auto* modbus = dynamic_cast<const TModbus_Device*>(&device);
    // A device that is not a TModbus_Device has no description name, so it is looked up with an
    // empty name.
    const std::string requestType = modbus != nullptr ? modbus->DescriptionName : "";
    const bool described = descriptions.FindDevice(requestType) != nullptr;
    PrintText(stdout, "device %d %s prefix %s address %d %s interval %d enabled %s request %s %s\n",
              i, QuoteForTerminal(device.DeviceName).c_str(),
              QuoteForTerminal(device.RoutingPrefix).c_str(), device.DeviceAddress,
              DescribeConnection(list, device).c_str(), device.ReqwestInterval,
              BooleanText(device.Enabled), QuoteForTerminal(requestType).c_str(),
              described ? "loaded" : "not loaded");
    // The failure line goes to stdout right after the device line, and the loop goes on, so every
    // unmatched device is reported in the same run.
    if (!described) {
      PrintText(stdout,
                "orlimbex-tool %s: device %d: RequestType %s names no description loaded from "
                "'%s'\n",
                kCommand, i, QuoteForTerminal(requestType).c_str(),
                Utf8FromPathText(descriptionFileName).c_str());
      failed = true;
    }
  }
  return failed ? 1 : 0;
}

}  // namespace orlimbex
