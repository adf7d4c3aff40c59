#include "base/QVCollection.h"

#include <algorithm>

namespace orlimbex {

TQVCollection::TQVCollection() : TQVCollection(kDefaultDelta) {}

TQVCollection::TQVCollection(int32_t aDelta) : Delta(aDelta) {
  Reallocate(Delta);
}

TQVCollection::~TQVCollection() {
  TQVCollection::FreeAll();
}

void TQVCollection::Reallocate(int32_t aCapacity) {
  // A non-positive Delta is a caller's mistake; it must leave the list unable to grow, not
  // corrupt memory.
  Capacity = std::max<int32_t>(aCapacity, 0);
  Items.resize(static_cast<std::size_t>(Capacity), nullptr);
}

void* TQVCollection::At(int32_t Index) const {
  if (Index < 0 || Index >= Count) return nullptr;
  return Items[static_cast<std::size_t>(Index)];
}

void TQVCollection::AtDelete(int32_t Index) {
  if (Index < 0 || Index >= Count) return;
  const auto first = Items.begin() + Index;
  *first = nullptr;
  std::copy(first + 1, Items.begin() + Count, first);
  --Count;
  if (Count == 0 && Capacity > Delta) Reallocate(Delta);
  if (Count < Capacity) Items[static_cast<std::size_t>(Count)] = nullptr;
}

void TQVCollection::AtFree(int32_t Index) {
  if (Index < 0 || Index >= Count) return;
  void* item = At(Index);
  AtDelete(Index);
  FreeItem(item);
}

void TQVCollection::AtInsert(int32_t Index, void* Item) {
  if (Index < 0) {
    Error(-1, 0);
    return;
  }
  if (Index > Count) {
    Error(-2, 0);
    return;
  }
  // Grows while one slot is still free, so a spare slot always stays past the last item.
  if (Count + 1 >= Capacity && Delta > 0) Reallocate(Capacity + Delta);
  if (Count >= Capacity) return;  // Delta <= 0: no room left and no way to make any
  const auto position = Items.begin() + Index;
  std::copy_backward(position, Items.begin() + Count, Items.begin() + Count + 1);
  *position = Item;
  ++Count;
}

void TQVCollection::Delete(void* Item) {
  AtDelete(IndexOf(Item));
}

void TQVCollection::DeleteAll() {
  Count = 0;
  Items.clear();
  Reallocate(Delta);
}

void TQVCollection::Error(int32_t /*Code*/, int32_t /*Info*/) {}

void TQVCollection::FreeAll() {
  if (Count <= 0) return;
  const int32_t count = Count;
  for (int32_t position = 0; position < count; ++position)
    FreeItem(At(position));
  DeleteAll();
}

void TQVCollection::FreeItem(void* /*Item*/) {}

int32_t TQVCollection::IndexOf(void* Item) const {
  if (Count == 0 || Item == nullptr) return -1;
  const auto end = Items.begin() + Count;
  const auto found = std::find(Items.begin(), end, Item);
  return found == end ? -1 : static_cast<int32_t>(found - Items.begin());
}

void TQVCollection::Insert(void* Item) {
  AtInsert(Count, Item);
}

void TQVCollection::SetDelta(int32_t aDelta) {
  Delta = aDelta;
}

}  // namespace orlimbex
