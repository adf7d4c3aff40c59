/*
 * Cuts the trimmed text of a data block into elements and appends each one as an item. lastXMLText
 * first holds the whole trimmed text.
 */
#include "description/DataBlock.h"

#include <memory>

#include "base/Text.h"
#include "description/XMLReader.h"

namespace orlimbex {

bool TDataBlock::LoadFromText(const std::string& text, std::string& lastXMLText) {
  lastXMLText = TrimText(text);
  TXMLElementCutter elements(lastXMLText);
  for (;;) {
    const std::string element = elements.Next();
    if (element.empty()) return true;
    auto item = std::make_unique<TDataBlockItem>(element, &lastXMLText);
    // Type code 0 marks an item that failed, so its element becomes the error text.
    if (item->ItemType == 0) {
      lastXMLText = element;
      return false;
    }
    Insert(item.release());
  }
}

}  // namespace orlimbex
