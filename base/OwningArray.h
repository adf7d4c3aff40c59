// Typed list that owns its items: removing with AtFree, FreeAll or destruction deletes them.
// Order, growth and duplicate handling stay those of Base (TBaseArray or TSortedArray; a sorted
// one still needs its Compare from the concrete class).
#pragma once

#include <cstdint>

#include "base/QVCollection.h"

namespace orlimbex {

template <typename T, typename Base = TBaseArray>
class TOwningArray : public Base {
 public:
  using Base::Base;
  // The base destructor can no longer reach FreeItem below, so the items are deleted here.
  ~TOwningArray() override { this->FreeAll(); }

  T* Item(int32_t index) const { return static_cast<T*>(this->At(index)); }

  void FreeItem(void* item) override { delete static_cast<T*>(item); }
};

}  // namespace orlimbex
