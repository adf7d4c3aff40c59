/*
 * Builds a data block item from its element and links the item's children into a singly linked
 * chain, owned through NextSubItem. Only an "item" built with readSubItems reads its children.
 * Each chain member is built with readSubItems false, so grandchildren are never read. Both the
 * destructor and Reset free the chain one link at a time through FreeChain, so the chain's length
 * never sets the depth of recursion.
 */
#include "description/DataBlockItem.h"

#include "base/Text.h"
#include "description/DataTypes.h"
#include "description/XMLDataItem.h"
#include "description/XMLReader.h"

namespace orlimbex {

namespace {

// Takes ownership of the head, which leaves the caller's pointer null, then frees one link per
// step down the chain.
void FreeChain(std::unique_ptr<TDataBlockItem>& head) {
  std::unique_ptr<TDataBlockItem> link = std::move(head);
  while (link) {
    // Detach the rest first so that destroying this link frees nothing further.
    std::unique_ptr<TDataBlockItem> rest = std::move(link->NextSubItem);
    link = std::move(rest);
  }
}

}  // namespace

TDataBlockItem::TDataBlockItem(const std::string& elementText, std::string* lastXMLText,
                               bool readSubItems) {
  TXMLDataItem xml;
  if (!xml.SetXML(elementText)) return;
  const std::string name = LowerCaseAscii(xml.Name);
  const bool isItem = name == "item";
  if (!isItem && name != "subitem") return;

  Name = xml.GetAttribute("name", "Unknown");
  ItemType = TypeCodeOf(xml.GetAttribute("type", "Unknown"));
  ProcKind = ProcCodeOf(xml.GetAttribute("proc", "Empty"));
  QVAddress = xml.GetAttributeInt("qvaddress", -1);
  Expression = xml.GetAttribute("expression", "");
  if (!isItem || !readSubItems) return;

  TXMLElementCutter elements(TrimText(xml.Text));
  TDataBlockItem* tail = this;
  for (;;) {
    const std::string child = elements.Next();
    if (child.empty()) break;
    // Appending at the tail keeps the children in file order. For
    // <item><subitem/><subitem/></item>, this item is followed by the first subitem and then the
    // second.
    tail->NextSubItem = std::make_unique<TDataBlockItem>(child, nullptr, false);
    tail = tail->NextSubItem.get();
  }
  const std::string leftOver = TrimText(elements.Rest());
  if (!leftOver.empty()) {
    if (lastXMLText != nullptr) *lastXMLText = leftOver;
    Reset();
  }
}

TDataBlockItem::~TDataBlockItem() {
  FreeChain(NextSubItem);
}

void TDataBlockItem::Reset() {
  Name.clear();
  ItemType = 0;
  ProcKind = 0;
  QVAddress = -1;
  Expression.clear();
  FreeChain(NextSubItem);
}

}  // namespace orlimbex
