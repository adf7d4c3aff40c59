// Collection kept in the order given by Compare, searched by bisection. Equal keys are refused,
// so a key identifies at most one item (unless AtInsert was used to bypass the order).
#pragma once

#include <cstdint>

#include "base/QVCollection.h"

namespace orlimbex {

class TQVSortedCollection : public TQVCollection {
 public:
  using TQVCollection::TQVCollection;

  // Position of an item whose key compares equal, whatever its identity; -1 when none does.
  int32_t IndexOf(void* Item) const override;
  // Stores the item where Search places it. An equal key already present leaves the list as it
  // was and the item unfreed: the caller still owns it.
  void Insert(void* Item) override;

  // Negative, zero or positive as Key1 orders before, equal to or after Key2. The base answers
  // 1 for every pair, which makes every insertion go to the front and every lookup fail.
  virtual int32_t Compare(void* Key1, void* Key2) const;
  virtual int32_t CompareAlt(void* Key1, void* Key2) const;
  virtual void* KeyOf(void* Item) const;
  // Bisection that stops at the first equal element it meets, which need not be the first of a
  // run of equal ones. Index is that element, or where Key would be inserted to keep the order.
  virtual bool Search(void* Key, int32_t& Index) const;
  // Search ordered by CompareAlt.
  virtual bool SearchAlt(void* Key, int32_t& Index) const;

 private:
  template <typename Comparison>
  bool Bisect(void* Key, int32_t& Index, Comparison compare) const;
};

// Direct base of the driver's sorted lists.
class TSortedArray : public TQVSortedCollection {
 public:
  using TQVSortedCollection::TQVSortedCollection;
};

}  // namespace orlimbex
