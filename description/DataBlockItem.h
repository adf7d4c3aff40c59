// One typed value cut from a reply: an "item" of a data block with its chain of subitems.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "eval/Value.h"

namespace orlimbex {

class TDataBlockItem {
 public:
  // Parses an "item" or "subitem" element. Any other name leaves the fields empty (type code
  // 0). With `readSubItems`, the children of an "item" become the NextSubItem chain; text
  // between them that is no element resets every field (type code 0, no chain) and is left in
  // *lastXMLText for the error message. Chain members never read children of their own, so
  // the depth of the input never becomes depth of recursion.
  explicit TDataBlockItem(const std::string& elementText, std::string* lastXMLText = nullptr,
                          bool readSubItems = true);
  // Unlinks the chain link by link: a long chain must not become a deep recursion.
  virtual ~TDataBlockItem();

  TDataBlockItem(const TDataBlockItem&) = delete;
  TDataBlockItem& operator=(const TDataBlockItem&) = delete;

  std::string Name;
  uint8_t ItemType = 0;
  uint8_t ProcKind = 0;
  int32_t QVAddress = -1;
  std::string Expression;
  TValue Value;  // not filled by loading
  std::unique_ptr<TDataBlockItem> NextSubItem;

 private:
  void Reset();
};

}  // namespace orlimbex
