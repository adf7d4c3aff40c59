/*
 * Parses one command element: first its attributes through TXMLDataItem, then its trimmed inner
 * text as the list of actions.
 */
#include "description/DeviceCommand.h"

#include "base/Text.h"
#include "description/DataTypes.h"
#include "description/XMLDataItem.h"

namespace orlimbex {

bool TDeviceCommand::LoadFromText(const std::string& elementText) {
  TXMLDataItem xml;
  if (!xml.SetXML(TrimText(elementText))) return false;
  if (LowerCaseAscii(xml.Name) != "command") return false;
  Name = xml.GetAttribute("name", "");
  Id = xml.GetAttributeInt("id", 0);
  Type = TypeCodeOf(xml.GetAttribute("type", ""));
  QVAddress = xml.GetAttributeInt("qvaddress", -1);
  // The type is checked only after every attribute has been stored, so a load that fails still
  // leaves them set.
  if (Type == kTypeNone) return false;
  return Actions.LoadFromText(TrimText(xml.Text));
}

}  // namespace orlimbex
