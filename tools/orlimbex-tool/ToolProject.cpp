#include "tools/orlimbex-tool/ToolProject.h"

#include <cstdio>
#include <filesystem>

#include "base/Cp1251.h"
#include "modbus/ModbusDevice.h"

namespace orlimbex {

std::unique_ptr<TDevice> TToolDeviceFactory::CreateDevice() {
  auto device = std::make_unique<TModbus_Device>(context_);
  device->Create();
  return device;
}

TToolProject::TToolProject(const std::string& directory, const char* command)
    : ListFileName((std::filesystem::path(directory) / "Orlimbex.cfg").string()),
      DescriptionFileName((std::filesystem::path(directory) / "Orlimbex.edd").string()),
      Descriptions(&Errors),
      Factory(&Context),
      List(Factory, nullptr),
      command_(command) {
  Context.DeviceDescriptionFile = &Descriptions;
  Context.DriverErrors = &Errors;
  Descriptions.AfterCreate();
}

bool TToolProject::Load() {
  Descriptions.FreeAll();
  std::error_code error;
  if (!std::filesystem::exists(DescriptionFileName, error)) {
    std::printf("orlimbex-tool %s: no description file '%s'\n", command_,
                DescriptionFileName.c_str());
  } else if (!Descriptions.LoadFromFile(DescriptionFileName)) {
    if (Errors.Reports.empty()) ExplainSilentDescriptionFailure(command_, DescriptionFileName);
    Errors.PrintReports();
    Errors.Reports.clear();
    descriptionFailed_ = true;
  }
  if (List.LoadFromFile(ListFileName)) return true;
  std::printf("orlimbex-tool %s: '%s': %s\n", command_, ListFileName.c_str(),
              Utf8FromCp1251(List.LoadFailure).c_str());
  return false;
}

}  // namespace orlimbex
