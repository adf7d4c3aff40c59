// The commands of one device kind, ordered by the tag address they answer.
#pragma once

#include <cstdint>
#include <string>

#include "base/OwningArray.h"
#include "base/QVSortedCollection.h"
#include "description/DeviceCommand.h"

namespace orlimbex {

class TDeviceCommandList : public TOwningArray<TDeviceCommand, TSortedArray> {
 public:
  using TOwningArray::TOwningArray;

  // Adds the "command" elements of a "commands" element's inner text; of two commands with
  // one qvaddress the first stays. On failure lastXMLText holds the failing command's element
  // text, or the text left over that is no element; commands read before stay.
  bool LoadFromText(const std::string& text, std::string& lastXMLText);

  // The command with this qvaddress, or null.
  const TDeviceCommand* FindCommand(int32_t qvaddress) const;
  const TDeviceCommand* Command(int32_t index) const { return Item(index); }

  // Keys are the commands' qvaddresses (int32_t*).
  void* KeyOf(void* item) const override;
  int32_t Compare(void* key1, void* key2) const override;
};

}  // namespace orlimbex
