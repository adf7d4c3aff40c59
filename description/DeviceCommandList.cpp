/*
 * Loads the commands of a device kind and keeps them ordered by qvaddress. The sorted collection
 * does this through Search, KeyOf and Compare, which also let FindCommand look up a command by
 * that key.
 */
#include "description/DeviceCommandList.h"

#include <memory>

#include "base/Text.h"
#include "description/XMLReader.h"

namespace orlimbex {

bool TDeviceCommandList::LoadFromText(const std::string& text, std::string& lastXMLText) {
  TXMLElementCutter elements(TrimText(text));
  for (;;) {
    const std::string element = elements.Next();
    if (element.empty()) break;
    auto command = std::make_unique<TDeviceCommand>();
    if (!command->LoadFromText(element)) {
      lastXMLText = element;
      return false;
    }
    // The sorted insert refuses a second command of the same qvaddress; it is freed here.
    int32_t index = 0;
    if (!Search(KeyOf(command.get()), index)) AtInsert(index, command.release());
  }
  const std::string leftOver = TrimText(elements.Rest());
  if (leftOver.empty()) return true;
  lastXMLText = leftOver;
  return false;
}

const TDeviceCommand* TDeviceCommandList::FindCommand(int32_t qvaddress) const {
  int32_t index = 0;
  // Search gets the address of the local copy as its key, so that key is compared as an int32_t,
  // the same way as the keys KeyOf returns.
  if (!Search(&qvaddress, index)) return nullptr;
  return Item(index);
}

void* TDeviceCommandList::KeyOf(void* item) const {
  return &static_cast<TDeviceCommand*>(item)->QVAddress;
}

// Compares with < and > rather than a - b, because a - b could overflow for keys far apart, such
// as -2147483648 and 1.
int32_t TDeviceCommandList::Compare(void* key1, void* key2) const {
  const int32_t a = *static_cast<const int32_t*>(key1);
  const int32_t b = *static_cast<const int32_t*>(key2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace orlimbex
