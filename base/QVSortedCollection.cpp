/*
 * Searches and inserts in a sorted collection. Search and SearchAlt share one bisection that calls
 * the virtual Compare or CompareAlt, IndexOf finds an item by key, and Insert places an item where
 * a failed Search points.
 */
#include "base/QVSortedCollection.h"

namespace orlimbex {

template <typename Comparison>
bool TQVSortedCollection::Bisect(void* Key, int32_t& Index, Comparison compare) const {
  bool found = false;
  int32_t low = 0;
  int32_t high = Count - 1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    // The stored element's key goes first and the probe second: descendants' Compare relies on
    // which argument is the probe.
    const int32_t order = compare(KeyOf(At(middle)), Key);
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
      // On a match the loop ends at once, because high now lies below low, with low on the match.
      if (order == 0) {
        found = true;
        low = middle;
      }
    }
  }
  // Without a match, low is the insertion point: for keys 10, 20, 30 and probe 25 it ends at 2.
  Index = low;
  return found;
}

bool TQVSortedCollection::Search(void* Key, int32_t& Index) const {
  return Bisect(Key, Index, [this](void* a, void* b) { return Compare(a, b); });
}

bool TQVSortedCollection::SearchAlt(void* Key, int32_t& Index) const {
  return Bisect(Key, Index, [this](void* a, void* b) { return CompareAlt(a, b); });
}

int32_t TQVSortedCollection::IndexOf(void* Item) const {
  int32_t index = 0;
  if (Search(KeyOf(Item), index) && index < Count) return index;
  return -1;
}

void TQVSortedCollection::Insert(void* Item) {
  int32_t index = 0;
  // The miss index lies in 0 .. Count, so AtInsert never reports an error here.
  if (!Search(KeyOf(Item), index)) AtInsert(index, Item);
}

int32_t TQVSortedCollection::Compare(void* /*Key1*/, void* /*Key2*/) const {
  return 1;
}

int32_t TQVSortedCollection::CompareAlt(void* Key1, void* Key2) const {
  return Compare(Key1, Key2);
}

void* TQVSortedCollection::KeyOf(void* Item) const {
  return Item;
}

}  // namespace orlimbex
