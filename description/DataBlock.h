// The items of one read request's reply, in file order.
#pragma once

#include <cstdint>
#include <string>

#include "base/OwningArray.h"
#include "description/DataBlockItem.h"

namespace orlimbex {

class TDataBlock : public TOwningArray<TDataBlockItem> {
 public:
  using TOwningArray::TOwningArray;

  // Appends the items of a "datablock" element's inner text. An element that is no item with
  // a known type fails the load and leaves its text in lastXMLText; text after the last item
  // is ignored.
  bool LoadFromText(const std::string& text, std::string& lastXMLText);

  // The "type" attribute, upper-cased. Stored only.
  std::string BlockType = "NORMAL";
};

}  // namespace orlimbex
