#include "tools/orlimbex-tool/CheckCfgCommand.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "base/Cp1251.h"
#include "description/EDDModbusFile.h"
#include "engine/DeviceFactory.h"
#include "engine/DeviceList.h"
#include "engine/DriverContext.h"
#include "modbus/ModbusDevice.h"
#include "tools/orlimbex-tool/PrintingReporter.h"
#include "transport/QVTCPConnection.h"
#include "transport/RS232Connection.h"

namespace orlimbex {

namespace {

constexpr const char* kCommand = "check-cfg";

void PrintUsage() {
  std::fputs(
      "usage: orlimbex-tool check-cfg DIR\n"
      "  Loads DIR/Orlimbex.cfg with DIR/Orlimbex.edd as the driver loads them. Prints the\n"
      "  header values and one line per device, or the reasons for failure, and exits 1 when\n"
      "  a file is refused or a device's RequestType names no loaded description.\n",
      stderr);
}

// The driver's devices, made without a kernel: they only load their settings here.
class TToolDeviceFactory : public TDeviceFactory {
 public:
  explicit TToolDeviceFactory(const TDriverContext* context) : context_(context) {}

  std::unique_ptr<TDevice> CreateDevice() override {
    auto device = std::make_unique<TModbus_Device>(context_);
    device->Create();
    return device;
  }
  std::string GetShortName() override { return "Varnuxel"; }
  bool SupportsRemoteAccess() override { return false; }
  bool IgnoresCommandAddress() override { return false; }

 private:
  const TDriverContext* context_;
};

const char* BooleanText(bool value) {
  return value ? "True" : "False";
}

// The description file as the driver loads it: a missing one is no failure there, every
// device then simply finds no description. Answers whether the load failed.
bool LoadDescriptions(const std::string& fileName, TEDDModbusFile& file,
                      TPrintingReporter& errors) {
  std::error_code error;
  if (!std::filesystem::exists(fileName, error)) {
    std::printf("orlimbex-tool %s: no description file '%s'\n", kCommand, fileName.c_str());
    return false;
  }
  if (file.LoadFromFile(fileName)) return false;
  if (errors.Reports.empty()) ExplainSilentDescriptionFailure(kCommand, fileName);
  errors.PrintReports();
  return true;
}

// The connection the driver would open for the device, from the same properties.
std::string DescribeConnection(TDeviceList& list, const TDevice& device) {
  const std::string type = device.Properties->GetValue("TypeOfConnection", "");
  std::string text = "connection " + QuoteForTerminal(type);
  const std::unique_ptr<TQuorvantisConnection> connection =
      list.CreateConnection(*device.Properties);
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
  if (arguments.size() != 1 || arguments[0].empty()) {
    PrintUsage();
    return 2;
  }
  const std::filesystem::path directory = arguments[0];
  const std::string listFileName = (directory / "Orlimbex.cfg").string();
  const std::string descriptionFileName = (directory / "Orlimbex.edd").string();
  bool failed = false;

  TPrintingReporter errors;
  TEDDModbusFile descriptions(&errors);
  descriptions.AfterCreate();
  descriptions.FreeAll();
  failed |= LoadDescriptions(descriptionFileName, descriptions, errors);

  TDriverContext context;
  context.DeviceDescriptionFile = &descriptions;
  TToolDeviceFactory factory(&context);
  TProjectDeviceList list(factory, nullptr);
  if (!list.LoadFromFile(listFileName)) {
    std::printf("orlimbex-tool %s: '%s': %s\n", kCommand, listFileName.c_str(),
                Utf8FromCp1251(list.LoadFailure).c_str());
    return 1;
  }

  const TDeviceListHeader& header = list.Header;
  std::printf(
      "header ThreadOnPort %s ErrorMngrDisabled %s GeneralCommandInterval %d AutoRunServer %s "
      "CheckServerInterval %d\n",
      BooleanText(header.ThreadOnPort), BooleanText(header.ErrorMngrDisabled),
      header.GeneralCommandInterval, BooleanText(header.AutoRunServer), header.CheckServerInterval);

  for (int32_t i = 0; i < list.GetCount(); ++i) {
    const TDevice& device = *list.Device(i);
    const auto* modbus = dynamic_cast<const TModbus_Device*>(&device);
    const std::string requestType = modbus != nullptr ? modbus->DescriptionName : "";
    const bool described = descriptions.FindDevice(requestType) != nullptr;
    std::printf("device %d %s prefix %s address %d %s interval %d enabled %s request %s %s\n", i,
                QuoteForTerminal(device.DeviceName).c_str(),
                QuoteForTerminal(device.RoutingPrefix).c_str(), device.DeviceAddress,
                DescribeConnection(list, device).c_str(), device.ReqwestInterval,
                BooleanText(device.Enabled), QuoteForTerminal(requestType).c_str(),
                described ? "loaded" : "not loaded");
    if (!described) {
      std::printf(
          "orlimbex-tool %s: device %d: RequestType %s names no description loaded from "
          "'%s'\n",
          kCommand, i, QuoteForTerminal(requestType).c_str(), descriptionFileName.c_str());
      failed = true;
    }
  }
  return failed ? 1 : 0;
}

}  // namespace orlimbex
