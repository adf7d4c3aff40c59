/*
 * Turns a UTF-8 directory into the paths of Orlimbex.cfg and Orlimbex.edd and loads them as the
 * driver does. The constructor wires Descriptions and Errors into the factory's context so created
 * devices use them. Load reads descriptions before the device list.
 */
#include "tools/orlimbex-tool/ToolProject.h"

#include <cstdio>
#include <filesystem>

#include "base/Cp1251.h"
#include "platform/ConsoleText.h"
#include "platform/FilePath.h"

namespace orlimbex {

namespace {

// DIRECTORY/NAME as path text; empty when the directory cannot be written as path text.
std::string ProjectFile(const std::string& directory, const char* name) {
  const std::string folder = PathTextFromUtf8(directory);
  // An empty result for a non-empty directory leaves ListFileName empty, which Load reports
  // instead of opening a wrong path.
  if (folder.empty() && !directory.empty()) return {};
  return PathText(FilePath(folder) / name);
}

}  // namespace

TToolProject::TToolProject(const std::string& directory, const char* command)
    : ListFileName(ProjectFile(directory, "Orlimbex.cfg")),
      DescriptionFileName(ProjectFile(directory, "Orlimbex.edd")),
      Descriptions(&Errors),
      List(Factory, nullptr),
      command_(command),
      directory_(directory) {
  Factory.Context.DeviceDescriptionFile = &Descriptions;
  Factory.Context.DriverErrors = &Errors;
  Descriptions.AfterCreate();
}

bool TToolProject::Load() {
  Descriptions.FreeAll();
  if (ListFileName.empty()) {
    ExplainUnwritablePath(command_, directory_);
    return false;
  }
  std::error_code error;
  if (!std::filesystem::exists(FilePath(DescriptionFileName), error)) {
    PrintText(stdout, "orlimbex-tool %s: no description file '%s'\n", command_,
              Utf8FromPathText(DescriptionFileName).c_str());
  } else if (!Descriptions.LoadFromFile(DescriptionFileName)) {
    // A failure with no report gets a reason from the file itself; reports are cleared after
    // printing so they are not printed twice.
    if (Errors.Reports.empty()) ExplainSilentDescriptionFailure(command_, DescriptionFileName);
    Errors.PrintReports();
    Errors.Reports.clear();
    descriptionFailed_ = true;
  }
  if (List.LoadFromFile(ListFileName)) return true;
  PrintText(stdout, "orlimbex-tool %s: '%s': %s\n", command_,
            Utf8FromPathText(ListFileName).c_str(), Utf8FromCp1251(List.LoadFailure).c_str());
  return false;
}

}  // namespace orlimbex
