// Growable array of untyped item pointers: the root of every list in the driver.
// Whether a list owns its items is decided by its FreeItem; this class frees nothing.
#pragma once

#include <cstdint>
#include <vector>

namespace orlimbex {

class TQVCollection {
 public:
  // Initial capacity, growth step and shrink target of every list built with the default.
  static constexpr int32_t kDefaultDelta = 100;

  TQVCollection();
  explicit TQVCollection(int32_t aDelta);
  // Runs FreeAll, but from here only this class's FreeItem is reachable (the descendant part is
  // already gone). A descendant that frees its items must therefore call FreeAll() in its own
  // destructor.
  virtual ~TQVCollection();

  // Item pointers are not copied: two lists freeing the same items would free them twice.
  TQVCollection(const TQVCollection&) = delete;
  TQVCollection& operator=(const TQVCollection&) = delete;

  // Null when Index is outside 0 .. Count-1.
  virtual void* At(int32_t Index) const;
  // Removes without freeing; an out-of-range Index is ignored.
  virtual void AtDelete(int32_t Index);
  // Removes, then passes the item to FreeItem; an out-of-range Index is ignored.
  virtual void AtFree(int32_t Index);
  // Index == Count appends. Out of range, Error(-1 or -2, 0) is called and the item is neither
  // stored nor freed.
  virtual void AtInsert(int32_t Index, void* Item);
  virtual void Delete(void* Item);
  // Forgets every item without freeing it and shrinks back to Delta slots.
  virtual void DeleteAll();
  virtual void Error(int32_t Code, int32_t Info);
  virtual void FreeAll();
  virtual void FreeItem(void* Item);
  // First position holding this very pointer; -1 for null or when absent.
  virtual int32_t IndexOf(void* Item) const;
  virtual void Insert(void* Item);
  virtual void SetDelta(int32_t aDelta);

  int32_t GetCount() const { return Count; }
  int32_t GetCapacity() const { return Capacity; }
  int32_t GetDelta() const { return Delta; }

 protected:
  std::vector<void*> Items;  // always Capacity slots long
  int32_t Capacity = 0;
  int32_t Delta = 0;
  int32_t Count = 0;

 private:
  void Reallocate(int32_t aCapacity);
};

// Direct base of the driver's unsorted lists.
class TBaseArray : public TQVCollection {
 public:
  using TQVCollection::TQVCollection;
};

}  // namespace orlimbex
