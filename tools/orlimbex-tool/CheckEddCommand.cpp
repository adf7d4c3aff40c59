/*
 * Implements check-edd. It resolves the path argument and confirms the file exists. It then loads
 * the file through TEDDModbusFile, with a TPrintingReporter collecting the load reports. On
 * failure it prints the collected reports and returns 1. On success it walks every description:
 * each request is printed with its data-block items and their subitem chains, followed by each
 * command with its actions.
 */
#include "tools/orlimbex-tool/CheckEddCommand.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "description/DataBlockItem.h"
#include "description/EDDModbusFile.h"
#include "platform/ConsoleText.h"
#include "platform/FilePath.h"
#include "tools/orlimbex-tool/PrintingReporter.h"

namespace orlimbex {

namespace {

void PrintUsage() {
  WriteText(stderr,
            "usage: orlimbex-tool check-edd FILE\n"
            "  Loads FILE as the driver loads its device description file. Prints the load errors\n"
            "  (\"code text\") and exits 1, or prints the descriptions and exits 0. Quoted texts\n"
            "  escape \\, \" and control characters (\\r, \\n, \\t, \\xHH).\n");
}

// One line per item. The indent and the kind word tell a top-level item from a subitem.
void PrintItem(const char* indent, const char* kind, const TDataBlockItem& item) {
  PrintText(stdout, "%s%s %s type %d proc %d qvaddress %d expression %s\n", indent, kind,
            QuoteForTerminal(item.Name).c_str(), item.ItemType, item.ProcKind, item.QVAddress,
            QuoteForTerminal(item.Expression).c_str());
}

void PrintDescription(const TDeviceDescription& description) {
  PrintText(stdout, "device %s\n", QuoteForTerminal(description.Name).c_str());
  for (int32_t r = 0; r < description.Requests.GetCount(); ++r) {
    const TDeviceRequest& request = *description.Requests.Request(r);
    PrintText(stdout, "  request %d %s function %u address %d size %d\n", r,
              QuoteForTerminal(request.Name).c_str(), static_cast<unsigned>(request.Function),
              request.Address, request.Size);
    // A request without a data block prints only its own line.
    if (request.DataBlock == nullptr) continue;
    for (int32_t i = 0; i < request.DataBlock->GetCount(); ++i) {
      const TDataBlockItem* item = request.DataBlock->Item(i);
      PrintItem("    ", "item", *item);
      // Subitems form a singly linked chain through NextSubItem. The loop follows it to null and
      // prints each link one level deeper than its item.
      for (const TDataBlockItem* sub = item->NextSubItem.get(); sub != nullptr;
           sub = sub->NextSubItem.get()) {
        PrintItem("      ", "subitem", *sub);
      }
    }
  }
  for (int32_t c = 0; c < description.Commands.GetCount(); ++c) {
    const TDeviceCommand& command = *description.Commands.Command(c);
    PrintText(stdout, "  command qvaddress %d type %d\n", command.QVAddress, command.Type);
    for (int32_t a = 0; a < command.Actions.GetCount(); ++a) {
      const TCommandActionItem& action = *command.Actions.Action(a);
      PrintText(stdout, "    action %d function %u address %d expression %s sleep %u\n", a,
                static_cast<unsigned>(action.Function), action.Address,
                QuoteForTerminal(action.Expression).c_str(), static_cast<unsigned>(action.Sleep));
    }
  }
}

}  // namespace

int RunCheckEddCommand(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1 || arguments[0].empty()) {
    PrintUsage();
    return 2;
  }
  std::string fileName;
  // A path that PathArgument rejects ends the command with 1.
  if (!PathArgument("check-edd", arguments[0], fileName)) return 1;
  std::error_code error;
  // The error_code overload does not throw, so a filesystem error while checking counts as a
  // missing file. The message quotes the argument as typed, not the converted name.
  if (!std::filesystem::exists(FilePath(fileName), error)) {
    PrintText(stdout, "orlimbex-tool check-edd: no such file '%s'\n", arguments[0].c_str());
    return 1;
  }

  TPrintingReporter errors;
  TEDDModbusFile file(&errors);
  // The file object is prepared with AfterCreate and then emptied with FreeAll before LoadFromFile
  // is called.
  file.AfterCreate();
  file.FreeAll();
  if (!file.LoadFromFile(fileName)) {
    // A failed load that left no reports would otherwise print nothing, so an explanation is
    // printed first.
    if (errors.Reports.empty()) ExplainSilentDescriptionFailure("check-edd", fileName);
    errors.PrintReports();
    return 1;
  }
  for (int32_t d = 0; d < file.GetCount(); ++d)
    PrintDescription(*file.Description(d));
  return 0;
}

}  // namespace orlimbex
