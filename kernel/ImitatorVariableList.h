// The tags a device drives in imitator mode: positions in the tag index with the sweep state of
// each.
#pragma once

#include <cstdint>

#include "base/OwningArray.h"
#include "base/QVCollection.h"

namespace orlimbex {

struct TImitatorVariable {
  int32_t Position = 0;       // entry of the tag index
  int32_t SweepPosition = 0;  // 0 to 100
};

class TImitatorVariableList : public TOwningArray<TImitatorVariable, TBaseArray> {
 public:
  using TOwningArray::TOwningArray;
};

}  // namespace orlimbex
