/*
 * Reads one command action from the attributes of an element through TXMLDataItem, using a default
 * for each absent attribute. The load counts as valid only when it names an address of zero or
 * more.
 */
#include "description/CommandActionItem.h"

#include "base/Text.h"
#include "description/XMLDataItem.h"

namespace orlimbex {

bool TCommandActionItem::LoadFromText(const std::string& elementText) {
  TXMLDataItem xml;
  if (!xml.SetXML(elementText)) return false;
  Name = xml.GetAttribute("name", "");
  Address = xml.GetAttributeInt("address", -1);
  Function = static_cast<uint16_t>(xml.GetAttributeInt("function", 0));
  Size = static_cast<uint16_t>(xml.GetAttributeInt("size", 0));
  Expression = xml.GetAttribute("expression", "");
  // Older files call the pause "wait"; "sleep" wins when both are there.
  std::string pause = xml.GetAttribute("sleep", "");
  if (pause.empty()) pause = xml.GetAttribute("wait", "");
  int32_t milliseconds = 0;
  // A pause that does not parse as an integer counts as no pause.
  if (!pause.empty() && !ParseInteger(pause, milliseconds)) milliseconds = 0;
  Sleep = static_cast<uint16_t>(milliseconds);
  return Address >= 0;
}

}  // namespace orlimbex
