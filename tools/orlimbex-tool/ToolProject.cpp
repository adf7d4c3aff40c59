#include "tools/orlimbex-tool/ToolProject.h"

#include <cstdio>
#include <filesystem>

#include "base/Cp1251.h"

namespace orlimbex {

TToolProject::TToolProject(const std::string& directory, const char* command)
    : ListFileName((std::filesystem::path(directory) / "Orlimbex.cfg").string()),
      DescriptionFileName((std::filesystem::path(directory) / "Orlimbex.edd").string()),
      Descriptions(&Errors),
      List(Factory, nullptr),
      command_(command) {
  Factory.Context.DeviceDescriptionFile = &Descriptions;
  Factory.Context.DriverErrors = &Errors;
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
