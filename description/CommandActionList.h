// The writes of one command, addressed by their index (the command's step number).
#pragma once

#include <cstdint>
#include <string>

#include "base/OwningArray.h"
#include "description/CommandActionItem.h"

namespace orlimbex {

class TCommandActionList : public TOwningArray<TCommandActionItem> {
 public:
  using TOwningArray::TOwningArray;

  // Appends the actions of a "command" element's inner text; any invalid action or text that
  // is no element fails.
  bool LoadFromText(const std::string& text);

  const TCommandActionItem* Action(int32_t index) const { return Item(index); }
};

}  // namespace orlimbex
