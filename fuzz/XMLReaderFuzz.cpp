// Any file text: cut every element off it, parse each and its children, read attributes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "description/XMLDataItem.h"
#include "description/XMLReader.h"

namespace {

void Walk(std::string text, int depth) {
  for (int guard = 0; guard < 64; ++guard) {
    const std::string element = orlimbex::ExtractNextElement(text);
    if (element.empty()) return;
    orlimbex::TXMLDataItem item;
    if (!item.SetXML(element)) continue;
    (void)item.GetAttributeInt("Address", 1);
    (void)item.GetAttributeBool("Enabled", true);
    if (depth < 4) Walk(item.Text, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Walk(std::string(reinterpret_cast<const char*>(data), size), 0);
  return 0;
}
