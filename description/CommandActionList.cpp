/*
 * Cuts the trimmed inner text into elements and appends each one as an action, in file order.
 */
#include "description/CommandActionList.h"

#include <memory>

#include "base/Text.h"
#include "description/XMLReader.h"

namespace orlimbex {

bool TCommandActionList::LoadFromText(const std::string& text) {
  TXMLElementCutter elements(TrimText(text));
  for (;;) {
    const std::string element = elements.Next();
    if (element.empty()) break;
    auto action = std::make_unique<TCommandActionItem>();
    if (!action->LoadFromText(element)) return false;
    Insert(action.release());
  }
  // The load succeeds only if nothing but whitespace follows the last element.
  return TrimText(elements.Rest()).empty();
}

}  // namespace orlimbex
