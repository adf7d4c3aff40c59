/*
 * Reads the "request" elements of a request list's inner text into new records appended to the
 * list. LoadFromText cuts one element at a time with TXMLElementCutter and hands it to
 * ParseRequest, which reads the attributes, checks them and loads each "datablock" child into the
 * request's data block. The first fault stops the load and is reported once, quoting at most 100
 * characters. Text left after the last element that can be cut counts as a fault too.
 */
#include "description/DeviceRequestList.h"

#include "base/Text.h"
#include "description/XMLDataItem.h"
#include "description/XMLReader.h"
#include "kernel/DriverErrorClass.h"

namespace orlimbex {

namespace {

constexpr std::size_t kQuotedLength = 100;

void ReportLoadError(TDriverErrorClass* errors, const std::string& prefix,
                     const std::string& text) {
  if (errors != nullptr)
    errors->ReportText(error_code::kGeneral, prefix + text.substr(0, kQuotedLength));
}

// Fills `request` from one element; on failure lastXMLText holds what the message quotes.
bool ParseRequest(const std::string& element, TDeviceRequest& request, std::string& lastXMLText) {
  TXMLDataItem xml;
  if (!xml.SetXML(element)) return false;
  if (LowerCaseAscii(xml.Name) != "request") {
    lastXMLText = "Tag \"request\" expected: " + element;
    return false;
  }
  request.Name = xml.GetAttribute("name", "").substr(0, TDeviceRequest::kMaxNameLength);
  request.Id = xml.GetAttributeInt("id", -1);
  request.Address = xml.GetAttributeInt("address", -1);
  request.Size = xml.GetAttributeInt("size", -1);
  request.Function = static_cast<uint16_t>(xml.GetAttributeInt("function", 3));
  // The attribute defaults fail these checks on purpose: a missing address (-1) or size (-1)
  // refuses the request, while a missing function becomes 3.
  if (request.Name.empty() || request.Address < 0 || request.Size < 1) return false;

  // The block exists even without a "datablock" child. With several children, each one loads into
  // this same block and the last type read wins.
  request.DataBlock = std::make_unique<TDataBlock>();
  lastXMLText = TrimText(xml.Text);
  TXMLElementCutter elements(lastXMLText);
  for (;;) {
    const std::string child = elements.Next();
    if (child.empty()) break;
    TXMLDataItem childXml;
    if (!childXml.SetXML(child)) return false;
    if (LowerCaseAscii(childXml.Name) != "datablock") continue;
    request.DataBlock->BlockType = UpperCaseAscii(childXml.GetAttribute("type", "NORMAL"));
    if (!request.DataBlock->LoadFromText(childXml.Text, lastXMLText)) return false;
  }
  // Stray text after the last child, or a child that could not be cut, makes the request fail.
  return TrimText(elements.Rest()).empty();
}

}  // namespace

bool TDeviceRequestList::LoadFromText(const std::string& text, std::string& lastXMLText,
                                      TDriverErrorClass* errors) {
  TXMLElementCutter elements(text);
  for (;;) {
    const std::string element = elements.Next();
    if (element.empty()) break;
    lastXMLText = element;
    // A failed request takes its data block with it.
    auto request = std::make_unique<TDeviceRequest>();
    if (!ParseRequest(element, *request, lastXMLText)) {
      ReportLoadError(errors, "XML ERROR: ", lastXMLText);
      return false;
    }
    Insert(request.release());
  }
  const std::string leftOver = TrimText(elements.Rest());
  if (leftOver.empty()) return true;
  ReportLoadError(errors, "XML END DATA ERROR: ", leftOver);
  return false;
}

}  // namespace orlimbex
