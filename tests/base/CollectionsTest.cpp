/*
 * Exercises the pointer collections: an unsorted array that grows by a fixed delta, a sorted array
 * that keeps its order through a virtual Compare, and an owning wrapper that deletes its items.
 * Test subclasses override the Error, FreeItem and Compare hooks to log their calls, so each test
 * checks both the stored contents and which hooks ran. Items are addresses of fixture cells or of
 * test-owned ints, so identity and key can be told apart. AtFree, FreeAll and destruction hand
 * items to FreeItem, while AtDelete, Delete and DeleteAll only forget them.
 */
#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/OwningArray.h"
#include "base/QVCollection.h"
#include "base/QVSortedCollection.h"

namespace orlimbex {
namespace {

using ErrorCall = std::pair<int32_t, int32_t>;

// Records the hooks. The freed log lives outside so destruction can be observed.
class RecordingArray : public TBaseArray {
 public:
  explicit RecordingArray(std::vector<void*>& freed) : freed_(freed) {}
  RecordingArray(std::vector<void*>& freed, int32_t delta) : TBaseArray(delta), freed_(freed) {}
  // FreeAll runs here rather than being left to the base destructor, because once the derived part
  // is gone a virtual call no longer reaches the recording FreeItem.
  ~RecordingArray() override { FreeAll(); }

  void Error(int32_t Code, int32_t Info) override { errors.emplace_back(Code, Info); }
  void FreeItem(void* Item) override { freed_.push_back(Item); }

  std::vector<ErrorCall> errors;

 private:
  // A reference to a vector the caller owns, so the log is still readable after the list has been
  // destroyed.
  std::vector<void*>& freed_;
};

int ValueOf(void* key) {
  return *static_cast<int*>(key);
}

// Orders by the pointed-to int and logs each comparison's arguments.
class IntSorted : public TSortedArray {
 public:
  // Key1 is the stored item and Key2 the probe, as the search test checks; the sign of the
  // difference orders the ints.
  int32_t Compare(void* Key1, void* Key2) const override {
    compared.emplace_back(Key1, Key2);
    return ValueOf(Key1) - ValueOf(Key2);
  }
  void FreeItem(void* Item) override { freed.push_back(Item); }
  ~IntSorted() override { FreeAll(); }

  // Mutable because Compare is const yet must log each call.
  mutable std::vector<std::pair<void*, void*>> compared;
  std::vector<void*> freed;
};

class CollectionTest : public ::testing::Test {
 protected:
  // Each cell holds 0, so P(i) and P(j) share a key but differ in identity.
  void* P(int i) { return &cells_[static_cast<std::size_t>(i)]; }
  std::vector<void*> Contents(const TQVCollection& c) {
    std::vector<void*> items;
    for (int32_t i = 0; i < c.GetCount(); ++i)
      items.push_back(c.At(i));
    return items;
  }
  void Fill(TQVCollection& c, int n) {
    for (int i = 0; i < n; ++i)
      c.Insert(P(i));
  }

  std::array<int, 400> cells_{};
  std::vector<void*> freed_;
};

// The array keeps one slot free: it grows by delta when an insert fills the last slot. With delta
// 100, 99 items fit in 100 slots, but the 100th item raises the capacity to 200.
TEST_F(CollectionTest, GrowsByDeltaOneSlotBeforeFull) {
  struct Case {
    int32_t delta;  // 0 means the default constructor
    int inserted;
    int32_t capacity;
  } const cases[] = {
      {0, 0, 100}, {0, 99, 100}, {0, 100, 200}, {0, 199, 200}, {0, 200, 300},
      {1, 0, 1},   {1, 1, 2},    {1, 2, 3},     {10, 9, 10},   {10, 10, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "delta " << c.delta << ", inserted " << c.inserted);
    // Delta 0 selects the default constructor, since TBaseArray(0) behaves differently, as the
    // zero-delta test shows.
    auto list =
        c.delta == 0 ? std::make_unique<TBaseArray>() : std::make_unique<TBaseArray>(c.delta);
    Fill(*list, c.inserted);
    EXPECT_EQ(list->GetCount(), c.inserted);
    EXPECT_EQ(list->GetCapacity(), c.capacity);
    EXPECT_EQ(list->GetDelta(), c.delta == 0 ? 100 : c.delta);
    for (int i = 0; i < c.inserted; ++i)
      ASSERT_EQ(list->At(i), P(i));
  }
}

TEST_F(CollectionTest, AtInsertPlacesAndAtReturnsNullOutOfRange) {
  TBaseArray list;
  list.AtInsert(0, P(1));  // append to empty
  list.AtInsert(0, P(0));  // front
  list.AtInsert(2, P(3));  // append at Count
  list.AtInsert(2, P(2));  // middle
  EXPECT_EQ(Contents(list), (std::vector<void*>{P(0), P(1), P(2), P(3)}));
  EXPECT_EQ(list.At(-1), nullptr);
  EXPECT_EQ(list.At(list.GetCount()), nullptr);
}

// A negative index reports Error(-1, 0) and an index beyond Count reports Error(-2, 0); the
// capacity stays at 100.
TEST_F(CollectionTest, AtInsertOutOfRangeStoresNothingAndReportsError) {
  struct Case {
    int32_t index;
    int32_t code;
  } const cases[] = {{-1, -1}, {INT32_MIN, -1}, {3, -2}, {INT32_MAX, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    freed_.clear();
    {
      RecordingArray list(freed_);
      list.Insert(P(0));
      list.Insert(P(1));
      list.AtInsert(c.index, P(9));
      EXPECT_EQ(list.errors, (std::vector<ErrorCall>{{c.code, 0}}));
      EXPECT_EQ(Contents(list), (std::vector<void*>{P(0), P(1)}));
      EXPECT_EQ(list.GetCapacity(), 100);
    }
    // P(9) is not in the log, so a refused item is never handed to FreeItem.
    EXPECT_EQ(freed_, (std::vector<void*>{P(0), P(1)}));  // the refused item was never owned
  }
}

// With delta 0 the array cannot make room, so Insert stores nothing and At(0) yields null.
TEST_F(CollectionTest, ZeroDeltaCannotGrowButStaysSafe) {
  TBaseArray list(0);
  list.Insert(P(0));
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.At(0), nullptr);
}

// 250 items with delta 100 need 300 slots, since 300 is the first multiple that keeps a slot free.
TEST_F(CollectionTest, AtDeleteRemovesWithoutFreeingAndShrinksWhenEmptied) {
  RecordingArray list(freed_);
  Fill(list, 250);
  ASSERT_EQ(list.GetCapacity(), 300);

  // Out-of-range indices are ignored without changing the count.
  list.AtDelete(-1);
  list.AtDelete(250);
  EXPECT_EQ(list.GetCount(), 250);

  list.AtDelete(1);
  EXPECT_EQ(list.At(0), P(0));
  EXPECT_EQ(list.At(1), P(2));
  EXPECT_EQ(list.At(248), P(249));
  EXPECT_EQ(list.At(249), nullptr);

  while (list.GetCount() > 1)
    list.AtDelete(0);
  EXPECT_EQ(list.GetCapacity(), 300);  // shrinking waits for the list to empty
  list.AtDelete(0);
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetCapacity(), 100);
  EXPECT_TRUE(freed_.empty());

  list.Insert(P(7));  // still usable after shrinking
  EXPECT_EQ(list.At(0), P(7));
}

TEST_F(CollectionTest, AtFreeAndDeleteRemoveOneItem) {
  RecordingArray list(freed_);
  Fill(list, 4);
  // Index 4 equals Count, so it is out of range and nothing is freed.
  list.AtFree(4);
  list.AtFree(-1);
  EXPECT_TRUE(freed_.empty());
  list.AtFree(1);
  EXPECT_EQ(freed_, (std::vector<void*>{P(1)}));
  list.Delete(P(9));  // absent: ignored
  list.Delete(P(2));
  EXPECT_EQ(Contents(list), (std::vector<void*>{P(0), P(3)}));
  EXPECT_EQ(freed_.size(), 1u);
}

// Unsorted IndexOf compares addresses and returns the first match.
TEST_F(CollectionTest, UnsortedIndexOfMatchesIdentity) {
  TBaseArray list;
  EXPECT_EQ(list.IndexOf(P(0)), -1);
  list.Insert(nullptr);
  list.Insert(P(0));
  list.Insert(P(1));
  list.Insert(P(0));
  EXPECT_EQ(list.IndexOf(nullptr), -1);  // a stored null is never found
  EXPECT_EQ(list.IndexOf(P(0)), 1);      // first occurrence
  EXPECT_EQ(list.IndexOf(P(1)), 2);
  EXPECT_EQ(list.IndexOf(P(2)), -1);  // same contents (0) as P(0), different identity
}

// DeleteAll drops 25 items and capacity 30 back to the delta of 10 without freeing anything;
// FreeAll then frees in index order.
TEST_F(CollectionTest, DeleteAllForgetsAndFreeAllFreesInOrder) {
  RecordingArray list(freed_, 10);
  Fill(list, 25);
  ASSERT_EQ(list.GetCapacity(), 30);
  list.DeleteAll();
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetCapacity(), 10);
  EXPECT_EQ(list.At(0), nullptr);
  EXPECT_TRUE(freed_.empty());

  Fill(list, 3);
  list.FreeAll();
  EXPECT_EQ(freed_, (std::vector<void*>{P(0), P(1), P(2)}));
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetCapacity(), 10);
}

TEST_F(CollectionTest, DestructionFreesEachItemOnceInPositionOrder) {
  {
    RecordingArray list(freed_);
    list.Insert(P(1));
    list.Insert(P(2));
    list.AtInsert(0, P(0));
  }
  EXPECT_EQ(freed_, (std::vector<void*>{P(0), P(1), P(2)}));
}

class SortedCollectionTest : public ::testing::Test {
 protected:
  // Stores addresses into the vector, so the vector must not grow while the list holds them.
  void InsertAll(IntSorted& list, std::vector<int>& values) {
    for (int& v : values)
      list.Insert(&v);
  }
  std::vector<int> Values(const TQVCollection& c) {
    std::vector<int> values;
    for (int32_t i = 0; i < c.GetCount(); ++i)
      values.push_back(ValueOf(c.At(i)));
    return values;
  }
};

TEST_F(SortedCollectionTest, InsertKeepsOrderAndIndexOfMatchesByKey) {
  std::vector<int> stored{30, 10, 50, 20, 40};
  IntSorted list;
  InsertAll(list, stored);
  EXPECT_EQ(Values(list), (std::vector<int>{10, 20, 30, 40, 50}));

  // Sorted IndexOf matches by Compare, so an equal key at another address is found at index 3.
  int probe = 40;  // a different object with an equal key
  EXPECT_EQ(list.IndexOf(&probe), 3);
  int missing = 35;
  EXPECT_EQ(list.IndexOf(&missing), -1);

  // Delete locates the stored 40 by key and removes it without calling FreeItem.
  list.Delete(&probe);
  EXPECT_EQ(Values(list), (std::vector<int>{10, 20, 30, 50}));
  EXPECT_TRUE(list.freed.empty());
}

TEST_F(SortedCollectionTest, InsertRefusesEqualKeyWithoutFreeingIt) {
  std::vector<int> stored{1, 2, 3};
  IntSorted list;
  InsertAll(list, stored);
  auto duplicate = std::make_unique<int>(2);
  list.Insert(duplicate.get());
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.At(1), &stored[1]);
  EXPECT_TRUE(list.freed.empty());  // the caller still owns the duplicate
}

// On a miss Search still writes the index where the key would be inserted; 35 after 10, 20, 30
// gives 3, and an empty list gives 0.
TEST_F(SortedCollectionTest, SearchFindsKeyOrInsertionPoint) {
  std::vector<int> stored{10, 20, 30};
  IntSorted list;
  InsertAll(list, stored);
  struct Case {
    int key;
    bool found;
    int32_t index;
  } const cases[] = {{5, false, 0}, {10, true, 0}, {15, false, 1},
                     {20, true, 1}, {30, true, 2}, {35, false, 3}};
  for (Case c : cases) {
    SCOPED_TRACE(c.key);
    int32_t index = -7;
    EXPECT_EQ(list.Search(&c.key, index), c.found);
    EXPECT_EQ(index, c.index);
    index = -7;
    EXPECT_EQ(list.SearchAlt(&c.key, index), c.found);  // CompareAlt defaults to Compare
    EXPECT_EQ(index, c.index);
  }
  IntSorted empty;
  int key = 1;
  int32_t index = -7;
  EXPECT_FALSE(empty.Search(&key, index));
  EXPECT_EQ(index, 0);
}

// A binary search over three equal keys probes index 1 first and returns it.
TEST_F(SortedCollectionTest, SearchStopsAtFirstEqualMetAndPassesProbeSecond) {
  std::vector<int> stored{5, 5, 5};
  IntSorted list;
  for (int& v : stored)
    list.AtInsert(list.GetCount(), &v);  // Insert would refuse the repeats
  int probe = 5;
  int32_t index = -7;
  EXPECT_TRUE(list.Search(&probe, index));
  EXPECT_EQ(index, 1);  // the middle one, met first, not the first of the run
  ASSERT_FALSE(list.compared.empty());
  for (const auto& [stored_key, probe_key] : list.compared) {
    EXPECT_NE(stored_key, &probe);
    EXPECT_EQ(probe_key, &probe);
  }
}

TEST_F(SortedCollectionTest, SearchAltUsesCompareAlt) {
  // Descending alternative order over a list laid out descending.
  class Reversed : public IntSorted {
   public:
    // Swapping the arguments makes the descending layout ascending for CompareAlt, so 25 falls
    // between 30 and 20 at index 1.
    int32_t CompareAlt(void* Key1, void* Key2) const override { return Compare(Key2, Key1); }
  };
  std::vector<int> stored{30, 20, 10};
  Reversed list;
  for (int& v : stored)
    list.AtInsert(list.GetCount(), &v);
  int key = 25;
  int32_t index = -7;
  EXPECT_FALSE(list.SearchAlt(&key, index));
  EXPECT_EQ(index, 1);
}

// Whatever the default Compare returns, the test expects each insert to land at index 0 and
// IndexOf never to match.
TEST_F(SortedCollectionTest, DefaultCompareReversesInsertionAndNeverFinds) {
  std::array<int, 3> cells{};
  TSortedArray list;
  for (int& cell : cells)
    list.Insert(&cell);
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.At(0), &cells[2]);
  EXPECT_EQ(list.At(1), &cells[1]);
  EXPECT_EQ(list.At(2), &cells[0]);
  for (int& cell : cells)
    EXPECT_EQ(list.IndexOf(&cell), -1);
}

// Counts live objects so a leak or a double delete shows as a wrong total.
struct Tracked {
  // Reset in SetUp, so each test counts from zero.
  static inline int live = 0;
  explicit Tracked(int aKey) : key(aKey) { ++live; }
  ~Tracked() { --live; }
  int key;
};

class TrackedSorted : public TOwningArray<Tracked, TSortedArray> {
 public:
  int32_t Compare(void* Key1, void* Key2) const override {
    return static_cast<Tracked*>(Key1)->key - static_cast<Tracked*>(Key2)->key;
  }
};

class OwningArrayTest : public ::testing::Test {
 protected:
  void SetUp() override { Tracked::live = 0; }
};

TEST_F(OwningArrayTest, DeletesItemsOnAtFreeAndDestructionOnly) {
  {
    TOwningArray<Tracked> list;
    for (int key = 0; key < 150; ++key)
      list.Insert(new Tracked(key));
    // 150 items with delta 100 need 200 slots.
    EXPECT_EQ(list.GetCapacity(), 200);
    EXPECT_EQ(list.Item(149)->key, 149);
    EXPECT_EQ(list.Item(150), nullptr);

    list.AtFree(0);
    EXPECT_EQ(Tracked::live, 149);
    EXPECT_EQ(list.Item(0)->key, 1);

    // AtDelete removes the item without deleting it, so the unique_ptr takes it over and live
    // stays 149.
    std::unique_ptr<Tracked> kept(list.Item(0));  // AtDelete hands ownership back
    list.AtDelete(0);
    EXPECT_EQ(list.GetCount(), 148);
    EXPECT_EQ(Tracked::live, 149);
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST_F(OwningArrayTest, SortedOwnerKeepsOrderAndLeavesRefusedItemToCaller) {
  {
    TrackedSorted list;
    for (int key : {3, 1, 2})
      list.Insert(new Tracked(key));
    EXPECT_EQ(list.Item(0)->key, 1);
    EXPECT_EQ(list.Item(2)->key, 3);

    auto duplicate = std::make_unique<Tracked>(2);
    list.Insert(duplicate.get());
    EXPECT_EQ(list.GetCount(), 3);
    // Three items are owned by the list and one by the caller; the refused duplicate is not
    // deleted by the list.
    EXPECT_EQ(Tracked::live, 4);
  }
  EXPECT_EQ(Tracked::live, 0);
}

}  // namespace
}  // namespace orlimbex
