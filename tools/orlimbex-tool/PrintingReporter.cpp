/*
 * Keeps the driver's load reports in memory and prints them as UTF-8 lines. It also gives the
 * subcommands shared wording for a description file that failed without a report and for a typed
 * path that cannot become path text. Texts are rendered as one quoted line.
 */
#include "tools/orlimbex-tool/PrintingReporter.h"

#include <cstdio>
#include <filesystem>

#include "base/Cp1251.h"
#include "description/EDDV3File.h"
#include "platform/ConsoleText.h"
#include "platform/FilePath.h"

namespace orlimbex {

void TPrintingReporter::ReportText(int32_t Code, const std::string& Text) {
  // Reports keep their order and duplicates; nothing prints until PrintReports.
  Reports.emplace_back(Code, Text);
}

void TPrintingReporter::PrintReports() const {
  for (const auto& [code, text] : Reports)
    PrintText(stdout, "%d %s\n", code, Utf8FromCp1251(text).c_str());
}

// Starts from "cannot be read" and narrows it; when the size cannot be queried, that default
// reason stays.
void ExplainSilentDescriptionFailure(const char* command, const std::string& fileName) {
  std::error_code error;
  const char* reason = "cannot be read";
  const std::filesystem::path path = FilePath(fileName);
  if (!std::filesystem::is_regular_file(path, error)) {
    reason = "is not a regular file";
  } else if (const auto size = std::filesystem::file_size(path, error); !error) {
    if (size == 0) {
      reason = "is empty";
    } else if (size > TEDDV3File::kMaxFileSize) {
      reason = "is too large";
    }
  }
  PrintText(stdout, "orlimbex-tool %s: '%s' %s\n", command, Utf8FromPathText(fileName).c_str(),
            reason);
}

void ExplainUnwritablePath(const char* command, const std::string& typed) {
  PrintText(stdout,
            "orlimbex-tool %s: '%s' has a character the system's code page lacks, and no short "
            "name to use instead\n",
            command, typed.c_str());
}

bool PathArgument(const char* command, const std::string& typed, std::string& path) {
  path = PathTextFromUtf8(typed);
  // An empty conversion of non-empty text means it failed; an empty typed path passes as an empty
  // path.
  if (!path.empty() || typed.empty()) return true;
  ExplainUnwritablePath(command, typed);
  return false;
}

std::string QuoteForTerminal(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Escaping works on the 1251 bytes before conversion and adds only ASCII, so byte 0x01 becomes
    // \x01 and the item stays on one line.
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

}  // namespace orlimbex
