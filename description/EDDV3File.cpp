#include "description/EDDV3File.h"

#include <algorithm>
#include <exception>
#include <memory>

#include "base/BoundedFile.h"
#include "base/Text.h"
#include "description/XMLDataItem.h"
#include "description/XMLReader.h"
#include "kernel/DriverErrorClass.h"

namespace orlimbex {

namespace {

constexpr std::size_t kQuotedLength = 100;

// Lines end in CR LF, a lone LF or a lone CR, as the host's own line reader splits them; a
// line break at the very end adds no empty line.
std::vector<std::string> SplitLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    const std::size_t end = std::min(bytes.find_first_of("\r\n", start), bytes.size());
    lines.push_back(bytes.substr(start, end - start));
    start = end;
    if (start < bytes.size() && bytes[start] == '\r') ++start;
    if (start < bytes.size() && bytes[start] == '\n') ++start;
  }
  return lines;
}

}  // namespace

TEDDV3File::TEDDV3File(TDriverErrorClass* errors) : Errors(errors) {}

void TEDDV3File::AfterCreate() {}

bool TEDDV3File::LoadFromFile(const std::string& fileName) {
  std::vector<std::string> lines;
  try {
    std::string bytes;
    if (ReadBoundedFile(fileName, kMaxFileSize, bytes) != TFileReadResult::Read) return false;
    lines = SplitLines(bytes);
  } catch (const std::exception&) {
    return false;
  }
  return LoadFromStrings(lines);
}

bool TEDDV3File::LoadFromStrings(const std::vector<std::string>& lines) {
  if (lines.empty()) return false;
  try {
    // Leading ";" lines are a comment header that precedes the root element.
    std::size_t first = 0;
    while (first < lines.size() && lines[first].starts_with(';'))
      ++first;
    std::string text;
    for (std::size_t i = first; i < lines.size(); ++i) {
      if (i > first) text += "\r\n";
      text += lines[i];
    }
    return LoadRoot(std::move(text));
  } catch (const std::exception&) {
    // Out of memory halfway: whatever was built is owned by the list or already freed.
    return false;
  }
}

bool TEDDV3File::LoadRoot(std::string text) {
  const auto report = [this](const char* prefix, const std::string& quoted) {
    if (Errors != nullptr)
      Errors->ReportText(error_code::kGeneral, prefix + quoted.substr(0, kQuotedLength));
  };

  TXMLDataItem root;
  if (!root.SetXML(text)) {
    report("XML ERROR: ", text);
    return false;
  }
  if (LowerCaseAscii(root.Name) != LowerCaseAscii(kRootElementName)) {
    report("XML NAME ERROR: ", text);
    return false;
  }
  text.clear();

  TXMLElementCutter elements(std::move(root.Text));
  for (;;) {
    const std::string element = elements.Next();
    if (element.empty()) break;
    TXMLDataItem xml;
    if (!xml.SetXML(element)) {
      report("XML ERROR: ", element);
      return false;
    }
    if (LowerCaseAscii(xml.Name) != "device") continue;

    // A device that fails part-way, or repeats a name already read, is freed here.
    auto description = std::make_unique<TDeviceDescription>();
    description->Name =
        xml.GetAttribute("name", "Unknown").substr(0, TDeviceDescription::kMaxNameLength);
    if (!LoadDevice(xml.Text, *description)) return false;
    int32_t index = 0;
    if (!Search(KeyOf(description.get()), index)) AtInsert(index, description.release());
  }

  const std::string leftOver = TrimText(elements.Rest());
  if (leftOver.empty()) return true;
  report("XML DATA ERROR: ", leftOver);
  return false;
}

bool TEDDV3File::LoadDevice(const std::string& innerText, TDeviceDescription& description) {
  TXMLElementCutter elements(innerText);
  for (;;) {
    const std::string child = elements.Next();
    if (child.empty()) break;
    TXMLDataItem xml;
    // Children other than the two lists are skipped, broken ones included; so is stray text.
    if (!xml.SetXML(child)) continue;
    const std::string name = LowerCaseAscii(xml.Name);
    if (name == "requestlist") {
      // The request list reports its own fault.
      if (!description.Requests.LoadFromText(xml.Text, LastXMLText, Errors)) return false;
    } else if (name == "commands") {
      if (!description.Commands.LoadFromText(xml.Text, LastXMLText)) {
        if (Errors != nullptr)
          Errors->ReportText(error_code::kGeneral, "WRONG XML COMMANDS DATA!" + LastXMLText);
        return false;
      }
    }
  }
  return true;
}

const TDeviceDescription* TEDDV3File::FindDevice(const std::string& name) const {
  int32_t index = 0;
  if (!Search(const_cast<std::string*>(&name), index)) return nullptr;
  return Item(index);
}

void* TEDDV3File::KeyOf(void* item) const {
  return &static_cast<TDeviceDescription*>(item)->Name;
}

int32_t TEDDV3File::Compare(void* key1, void* key2) const {
  // Byte-wise (unsigned) and case-sensitive, whatever the locale.
  const int order =
      static_cast<const std::string*>(key1)->compare(*static_cast<const std::string*>(key2));
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace orlimbex
