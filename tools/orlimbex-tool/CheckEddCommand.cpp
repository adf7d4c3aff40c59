#include "tools/orlimbex-tool/CheckEddCommand.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "base/Cp1251.h"
#include "description/DataBlockItem.h"
#include "description/EDDModbusFile.h"
#include "kernel/DriverErrorClass.h"

namespace orlimbex {

namespace {

void PrintUsage() {
  std::fputs(
      "usage: orlimbex-tool check-edd FILE\n"
      "  Loads FILE as the driver loads its device description file. Prints the load errors\n"
      "  (\"code text\") and exits 1, or prints the descriptions and exits 0. Quoted texts\n"
      "  escape \\, \" and control characters (\\r, \\n, \\t, \\xHH).\n",
      stderr);
}

// Keeps every report instead of logging it, so all of them can be printed in full.
class TRecordingErrors : public TDriverErrorClass {
 public:
  void ReportText(int32_t Code, const std::string& Text) override {
    Reports.emplace_back(Code, Text);
  }
  std::vector<std::pair<int32_t, std::string>> Reports;
};

// A quoted, escaped UTF-8 rendering of a code page 1251 text: one element stays on one line
// even when an attribute value spans several.
std::string Quote(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      escaped += '\\';
      escaped += c;
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      escaped += hex;
    } else {
      escaped += c;
    }
  }
  return "\"" + Utf8FromCp1251(escaped) + "\"";
}

void PrintItem(const char* indent, const char* kind, const TDataBlockItem& item) {
  std::printf("%s%s %s type %d proc %d qvaddress %d expression %s\n", indent, kind,
              Quote(item.Name).c_str(), item.ItemType, item.ProcKind, item.QVAddress,
              Quote(item.Expression).c_str());
}

void PrintDescription(const TDeviceDescription& description) {
  std::printf("device %s\n", Quote(description.Name).c_str());
  for (int32_t r = 0; r < description.Requests.GetCount(); ++r) {
    const TDeviceRequest& request = *description.Requests.Request(r);
    std::printf("  request %d %s function %u address %d size %d\n", r, Quote(request.Name).c_str(),
                static_cast<unsigned>(request.Function), request.Address, request.Size);
    if (request.DataBlock == nullptr) continue;
    for (int32_t i = 0; i < request.DataBlock->GetCount(); ++i) {
      const TDataBlockItem* item = request.DataBlock->Item(i);
      PrintItem("    ", "item", *item);
      for (const TDataBlockItem* sub = item->NextSubItem.get(); sub != nullptr;
           sub = sub->NextSubItem.get()) {
        PrintItem("      ", "subitem", *sub);
      }
    }
  }
  for (int32_t c = 0; c < description.Commands.GetCount(); ++c) {
    const TDeviceCommand& command = *description.Commands.Command(c);
    std::printf("  command qvaddress %d type %d\n", command.QVAddress, command.Type);
    for (int32_t a = 0; a < command.Actions.GetCount(); ++a) {
      const TCommandActionItem& action = *command.Actions.Action(a);
      std::printf("    action %d function %u address %d expression %s sleep %u\n", a,
                  static_cast<unsigned>(action.Function), action.Address,
                  Quote(action.Expression).c_str(), static_cast<unsigned>(action.Sleep));
    }
  }
}

// Why a load failed without a report: the driver keeps quiet there, an integrator should not.
void ExplainSilentFailure(const std::string& fileName) {
  std::error_code error;
  const char* reason = "cannot be read";
  if (!std::filesystem::is_regular_file(fileName, error)) {
    reason = "is not a regular file";
  } else if (const auto size = std::filesystem::file_size(fileName, error); !error) {
    if (size == 0) {
      reason = "is empty";
    } else if (size > TEDDV3File::kMaxFileSize) {
      reason = "is too large";
    }
  }
  std::printf("orlimbex-tool check-edd: '%s' %s\n", fileName.c_str(), reason);
}

}  // namespace

int RunCheckEddCommand(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1 || arguments[0].empty()) {
    PrintUsage();
    return 2;
  }
  const std::string& fileName = arguments[0];
  std::error_code error;
  if (!std::filesystem::exists(fileName, error)) {
    std::printf("orlimbex-tool check-edd: no such file '%s'\n", fileName.c_str());
    return 1;
  }

  TRecordingErrors errors;
  TEDDModbusFile file(&errors);
  file.AfterCreate();
  file.FreeAll();
  if (!file.LoadFromFile(fileName)) {
    if (errors.Reports.empty()) ExplainSilentFailure(fileName);
    for (const auto& [code, text] : errors.Reports)
      std::printf("%d %s\n", code, Utf8FromCp1251(text).c_str());
    return 1;
  }
  for (int32_t d = 0; d < file.GetCount(); ++d)
    PrintDescription(*file.Description(d));
  return 0;
}

}  // namespace orlimbex
