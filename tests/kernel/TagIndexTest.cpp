/*
 * Exercises three kernel-side pieces: parsing of tag address texts, the TVariableIndex built over
 * a real shared-memory kernel segment, and trimming of a TReceiveVariables list. The fixture
 * creates a segment sized by layout::SegmentSize, writes the list count and each record at the
 * layout offsets, connects a TIntercomInterface to it by name, and builds the index. The tests
 * then drive SendValue, HandOver, CollectDeviceTags and BuildImitatorList and read the results
 * back from the same records through Record, ValueOf and TimeOf. Errors go to a recording
 * TDriverErrorClass, so each test can compare the exact codes and texts reported, in order.
 */
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/Cp1251.h"
#include "kernel/DriverErrorClass.h"
#include "kernel/ImitatorVariableList.h"
#include "kernel/IntercomInterface.h"
#include "kernel/ReceiveVariables.h"
#include "kernel/SharedBlock.h"
#include "kernel/SharedLayout.h"
#include "kernel/TagAddress.h"
#include "kernel/VariableIndex.h"
#include "platform/Clock.h"
#include "platform/SharedMemory.h"

namespace orlimbex {
namespace {

namespace v = layout::variables;

// ---------------------------------------------------------------------------------------------
// Address texts

TEST(TagAddressTest, ParsesEveryForm) {
  // One row per text: whether ParseTagAddress accepts it, and the four outputs expected when it
  // does.
  struct Case {
    const char* text;
    bool parsed;
    const char* domain;
    int32_t device;
    const char* stringAddress;
    int32_t address;
  };
  // Traced from the rows: the domain is trimmed and upper-cased, a colon with no key gives a
  // string address in its own case, "$A" reads as device 10, "x" and an address too large for
  // int32 both give -1, and "ABC:" parses with every default. DEVICE without ADDRESS, an unknown
  // key, or no colon at all is refused.
  const Case cases[] = {
      {"ABC: device = 5; Address=12", true, "ABC", 5, "", 12},
      {"ABC:ROUTING=Pump.1", true, "ABC", -1, "Pump.1", -1},
      {"  abc :  Pump  ", true, "ABC", -1, "Pump", -1},
      {"abc:routing = Mixed.Case", true, "ABC", -1, "Mixed.Case", -1},
      {"ABC:dEvIcE=1;aDdReSs=2", true, "ABC", 1, "", 2},
      {"ABC:DEVICE=x;ADDRESS=3", true, "ABC", -1, "", 3},
      {"ABC:DEVICE=$A;ADDRESS=-7", true, "ABC", 10, "", -7},
      {"ABC:DEVICE=1;ADDRESS=99999999999", true, "ABC", 1, "", -1},
      {"ABC:", true, "ABC", -1, "", -1},
      {"ABC:DEVICE=5", false, "", 0, "", 0},
      {"ABC:DEVICE=5;ADDRESS", false, "", 0, "", 0},
      {"ABC:DEVICE=5;ADDR=2", false, "", 0, "", 0},
      {"ABC:PORT=3", false, "", 0, "", 0},
      {"Pump", false, "", 0, "", 0},
      {"   ", false, "", 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The outputs start as "stale" and 99, so a parse that succeeds is proven to assign every one
    // of them.
    std::string domain = "stale", stringAddress = "stale";
    int32_t device = 99, address = 99;
    ASSERT_EQ(ParseTagAddress(c.text, domain, device, stringAddress, address), c.parsed);
    // A refused text makes no promise about its outputs, so they are not checked.
    if (!c.parsed) continue;
    EXPECT_EQ(domain, c.domain);
    EXPECT_EQ(device, c.device);
    EXPECT_EQ(stringAddress, c.stringAddress);
    EXPECT_EQ(address, c.address);
  }
}

// ---------------------------------------------------------------------------------------------
// A real kernel segment with a variable list

struct Tag {
  // Fields mirror the record fields that Open writes, in aggregate order, so a row such as {"...",
  // 1, 10.0f} sets the tag id and the divisor. Only upperBound has a nonzero default.
  std::string addressText;
  int32_t tagId = 0;
  float divisor = 0;
  int32_t discrete = 0;
  uint8_t kind = 0;
  float storedValue = 0;
  float lowerBound = 0;
  float upperBound = 100;
};

// Keeps every (code, text) pair in the order reported, so tests compare the whole sequence,
// duplicates included.
class RecordingErrors : public TDriverErrorClass {
 public:
  void ReportText(int32_t Code, const std::string& Text) override {
    reports.emplace_back(Code, Text);
  }
  std::vector<std::pair<int32_t, std::string>> reports;
};

class TagIndexTest : public ::testing::Test {
 protected:
  // The index holds a raw pointer to intercom_, so it goes first; the object name is removed only
  // when Open got far enough to set it.
  void TearDown() override {
    index_.reset();
    intercom_.reset();
    memory_.reset();
    if (!name_.empty()) TSharedMemory::Remove(name_);
  }

  // Creates the segment with the tags in list order, opens the link and builds the index.
  void Open(const std::vector<Tag>& tags) {
    // The counter is shared by all tests in the process and, with the pid, gives each Open its own
    // object name.
    static std::atomic<int> counter{0};
    name_ = "/orlimbex-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    memory_ = TSharedMemory::Create(name_, layout::SegmentSize(tags.size()));
    ASSERT_NE(memory_, nullptr);
    // The list count lives in the list header; each record sits at kOffset + kHeaderSize +
    // kRecordSize * i, the same arithmetic Record uses.
    Segment().WriteInt32(v::kOffset + v::kCount, static_cast<int32_t>(tags.size()));
    for (std::size_t i = 0; i < tags.size(); ++i) {
      const TSharedBlock record = Record(static_cast<int32_t>(i));
      const Tag& tag = tags[i];
      record.WriteInt32(v::kTagId, tag.tagId);
      record.WriteShortText(v::kAddressText, tag.addressText);
      record.WriteFloat(v::kStoredValue, tag.storedValue);
      record.WriteByte(v::kKind, tag.kind);
      record.WriteFloat(v::kLowerBound, tag.lowerBound);
      record.WriteFloat(v::kUpperBound, tag.upperBound);
      record.WriteFloat(v::kDivisor, tag.divisor);
      record.WriteInt32(v::kDiscrete, tag.discrete);
    }
    // Build reads the records through this link, so the link has to be checked as connected before
    // the index is built.
    intercom_ = std::make_unique<TIntercomInterface>(name_, 0);
    ASSERT_TRUE(intercom_->Connected());
    index_ = std::make_unique<TVariableIndex>(intercom_.get(), &errors_);
    ASSERT_TRUE(index_->Build());
  }

  // A view over the whole mapping; Record slices out the i-th variable record, so tests read
  // exactly what the index wrote.
  TSharedBlock Segment() const { return TSharedBlock(memory_->Data(), memory_->Size()); }
  TSharedBlock Record(int32_t i) const {
    return Segment().Sub(v::kOffset + v::kHeaderSize + v::kRecordSize * i, v::kRecordSize);
  }
  float ValueOf(int32_t i) const { return Record(i).ReadFloat(v::kValue); }
  double TimeOf(int32_t i) const { return Record(i).ReadDouble(v::kTime); }
  // Entries come back in index order, which is sorted key order, so this list shows both the sort
  // and the dropped duplicates.
  std::vector<std::string> IndexKeys() const {
    std::vector<std::string> keys;
    for (int32_t i = 0; i < index_->GetCount(); ++i)
      keys.push_back(index_->Entry(i)->KeyText);
    return keys;
  }

  std::string name_;
  std::unique_ptr<TSharedMemory> memory_;
  std::unique_ptr<TIntercomInterface> intercom_;
  std::unique_ptr<TVariableIndex> index_;
  RecordingErrors errors_;
};

// Byte order of the key text: "10" before "9", "-1" before "1", "A " before "AB".
TEST_F(TagIndexTest, OrdersByKeyTextAndKeepsTheFirstOfEqualKeys) {
  // Eight tags give six keys: tag 4 has no address and tag 6 repeats tag 3's key after trimming
  // and upper-casing.
  Open({
      {"B:DEVICE=9;ADDRESS=1", 1},
      {"B:DEVICE=10;ADDRESS=1", 2},
      {"A:DEVICE=1;ADDRESS=2", 3},
      {"not an address", 4},
      {"AB:DEVICE=0;ADDRESS=0", 5},
      {" a : device = 1 ; address = 2 ", 6},  // same key as tag 3
      {"A:DEVICE=-1;ADDRESS=5", 7},
      {"A:Pump", 8},
  });
  // Plain byte order: "-1" precedes "1" because '-' is below the digits, "10" precedes "9", and "A
  // " precedes "AB" because a space is below 'B'. The routing tag gets device and address -1.
  EXPECT_EQ(IndexKeys(), (std::vector<std::string>{
                             "PREFIX=A DEVICE=-1 ADDRESS=-1 STRADDRESS=PUMP",
                             "PREFIX=A DEVICE=-1 ADDRESS=5 STRADDRESS=",
                             "PREFIX=A DEVICE=1 ADDRESS=2 STRADDRESS=",
                             "PREFIX=AB DEVICE=0 ADDRESS=0 STRADDRESS=",
                             "PREFIX=B DEVICE=10 ADDRESS=1 STRADDRESS=",
                             "PREFIX=B DEVICE=9 ADDRESS=1 STRADDRESS=",
                         }));
  // Entry 2 holds key A DEVICE=1 ADDRESS=2; tag id 3 and list position 2 show that the earlier of
  // the two equal keys is kept.
  const TVariableIndexEntry* duplicate = index_->Entry(2);
  EXPECT_EQ(duplicate->TagId, 3);
  EXPECT_EQ(duplicate->RecordPosition, 2);
  EXPECT_EQ(index_->Entry(0)->StringAddress, "Pump");  // the key is upper-case, the entry not
}

TEST_F(TagIndexTest, EntryCopiesTheRecordFields) {
  // Positional: tag id 77, divisor 0, discrete 5, kind 1, stored value 12.5, bounds -10 and 10.
  Tag tag{"ABC:DEVICE=1;ADDRESS=1", 77, 0, 5, 1, 12.5f, -10.0f, 10.0f};
  Open({{"ABC:DEVICE=1;ADDRESS=0"}, tag});
  Record(1).WriteFloat(v::kValue, 3.0f);  // changed after the build: the entry keeps its copy
  const TVariableIndexEntry* entry = index_->Entry(1);
  EXPECT_EQ(entry->TagId, 77);
  EXPECT_EQ(entry->RecordPosition, 1);
  // BuildValue is the value field as it was during Build (0), not the 3.0 written afterwards;
  // StoredValue keeps the raw float bits.
  EXPECT_EQ(entry->BuildValue, 0u);
  EXPECT_EQ(entry->StoredValue, std::bit_cast<uint32_t>(12.5f));
  EXPECT_TRUE(entry->Signed);
  EXPECT_TRUE(entry->Discrete);
  EXPECT_EQ(entry->TagKind, 1);
  EXPECT_FALSE(index_->Entry(0)->Signed);
}

TEST_F(TagIndexTest, SendValueDividesAndInvertsDiscreteValues) {
  // Position 0 divides by 10, position 1 is discrete, position 2 has a NaN divisor, and position 3
  // is addressed only by the string "Level".
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Open({
      {"ABC:DEVICE=1;ADDRESS=1", 1, 10.0f},
      {"ABC:DEVICE=1;ADDRESS=2", 2, 0, 1},
      {"ABC:DEVICE=1;ADDRESS=3", 3, nan},
      {"ABC:Level", 4},
  });
  struct Case {
    const char* domain;
    int32_t device;
    int32_t address;
    const char* stringAddress;
    float sent;
    int32_t position;
    float stored;
  };
  // Traced: 250 / 10 = 25; the discrete tag stores 1 for a zero reading and 0 for 5; the NaN
  // divisor leaves 7; a zero divisor leaves 4.5. The domain "abc" and the string address "level"
  // still match, so lookups ignore case.
  const Case cases[] = {
      {"ABC", 1, 1, "", 250.0f, 0, 25.0f},
      {"ABC", 1, 2, "", 0.0f, 1, 1.0f},  // a zero reading of a discrete tag is stored as 1
      {"ABC", 1, 2, "", 5.0f, 1, 0.0f},
      {"ABC", 1, 3, "", 7.0f, 2, 7.0f},  // a divisor that is no number divides nothing
      {"abc", 1, 1, "", 30.0f, 0, 3.0f},
      {"abc", -1, -1, "level", 4.5f, 3, 4.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.domain << " " << c.device << " " << c.address << " " << c.stringAddress);
    // Seeding -99 and time 0 proves that SendValue wrote both fields; the time must fall between
    // the two NowAsDays readings.
    Record(c.position).WriteFloat(v::kValue, -99.0f);
    Record(c.position).WriteDouble(v::kTime, 0);
    const double before = NowAsDays();
    EXPECT_TRUE(index_->SendValue(c.domain, c.device, c.sent, c.stringAddress, c.address));
    EXPECT_EQ(ValueOf(c.position), c.stored);
    EXPECT_GE(TimeOf(c.position), before);
    EXPECT_LE(TimeOf(c.position), NowAsDays());
  }
  EXPECT_TRUE(errors_.reports.empty());
}

TEST_F(TagIndexTest, SendValueForNoTagIsDroppedQuietly) {
  Open({{"ABC:DEVICE=1;ADDRESS=1"}});
  // A value with no matching key still counts as success, writes nothing and reports nothing.
  EXPECT_TRUE(index_->SendValue("ABC", 2, 1.0f, "", 1));
  EXPECT_TRUE(index_->SendValue("XYZ", 1, 1.0f, "", 1));
  EXPECT_EQ(ValueOf(0), 0.0f);
  EXPECT_TRUE(errors_.reports.empty());
}

TEST_F(TagIndexTest, SendValueWithoutEntriesOrLinkFails) {
  // The only tag has no address, so the index has no entries and SendValue fails.
  Open({{"no address"}});
  EXPECT_FALSE(index_->SendValue("ABC", 1, 1.0f, "", 1));

  // This name is never created, so the link cannot connect and neither Build nor SendValue
  // succeeds.
  TIntercomInterface missing("/orlimbex-test-none-" + std::to_string(getpid()), 0);
  TVariableIndex unlinked(&missing, &errors_);
  EXPECT_FALSE(unlinked.Build());
  EXPECT_FALSE(unlinked.SendValue("ABC", 1, 1.0f, "", 1));
}

TEST_F(TagIndexTest, HandOverWritesWhatHasATagAndEmptiesTheList) {
  Open({{"ABC:DEVICE=1;ADDRESS=1"}, {"ABC:DEVICE=1;ADDRESS=3"}});
  TReceiveVariables values;
  // Address 2 has no tag and is skipped, yet HandOver still succeeds and empties the list.
  EXPECT_TRUE(AddValue(values, "ABC", 1, 10.0f, "", 1));
  EXPECT_TRUE(AddValue(values, "ABC", 1, 20.0f, "", 2));
  EXPECT_TRUE(AddValue(values, "ABC", 1, 30.0f, "", 3));
  EXPECT_TRUE(index_->HandOver(values));
  EXPECT_EQ(values.GetCount(), 0);
  EXPECT_EQ(ValueOf(0), 10.0f);
  EXPECT_EQ(ValueOf(1), 30.0f);
  EXPECT_TRUE(errors_.reports.empty());
}

TEST_F(TagIndexTest, HandOverWithoutIndexOrLinkReportsAndEmptiesTheList) {
  const std::string text =
      Cp1251FromUtf8("Ошибка при инициализации данных сервера доступа к устройству.");
  TReceiveVariables values;
  AddValue(values, "ABC", 1, 1.0f, "", 1);
  // The free HandOver with a null index and the member HandOver with a null link both report -20
  // with the same text and still empty the list.
  EXPECT_FALSE(HandOver(nullptr, values, &errors_));
  EXPECT_EQ(values.GetCount(), 0);

  TVariableIndex unlinked(nullptr, &errors_);
  AddValue(values, "ABC", 1, 1.0f, "", 1);
  EXPECT_FALSE(unlinked.HandOver(values));
  EXPECT_EQ(values.GetCount(), 0);

  using Report = std::pair<int32_t, std::string>;
  // Exactly one report per failed call, two in all.
  EXPECT_EQ(errors_.reports, (std::vector<Report>{{-20, text}, {-20, text}}));
}

TEST_F(TagIndexTest, HandOverWithEmptyIndexEmptiesTheListWithoutWriting) {
  Open({{"no address"}});
  TReceiveVariables values;
  AddValue(values, "ABC", 1, 1.0f, "", 1);
  EXPECT_TRUE(index_->HandOver(values));
  EXPECT_EQ(values.GetCount(), 0);
  EXPECT_TRUE(errors_.reports.empty());
}

// The index is not rebuilt when the kernel's list changes. A record that has gone since the
// build cannot be read (-22), so its value is not written (-21); the write itself cannot fail
// once the record could be read, short of the kernel shrinking the list in between.
TEST_F(TagIndexTest, ValueForAVanishedRecordIsReportedWithItsKey) {
  Open({{"ABC:DEVICE=1;ADDRESS=1"}, {"ABC:DEVICE=7;ADDRESS=2"}});
  // Lowering the count hides record 1 from the kernel list, while the index built earlier still
  // points at it.
  Segment().WriteInt32(v::kOffset + v::kCount, 1);
  TReceiveVariables values;
  // This value targets the hidden record; the next one, for record 0, must still be written even
  // though HandOver returns false overall.
  AddValue(values, "abc", 7, 5.0f, "", 2);
  AddValue(values, "ABC", 1, 6.0f, "", 1);
  EXPECT_FALSE(index_->HandOver(values));
  EXPECT_EQ(values.GetCount(), 0);
  EXPECT_EQ(ValueOf(0), 6.0f);
  EXPECT_EQ(ValueOf(1), 0.0f);
  using Report = std::pair<int32_t, std::string>;
  // -22 comes from reading the vanished record, then -21 names the value's key using the domain as
  // the value gave it ("abc"), not the upper-cased key.
  EXPECT_EQ(errors_.reports,
            (std::vector<Report>{
                {-22, Cp1251FromUtf8("Ошибка при получении информации об обрабатываемом теге.")},
                {-21, Cp1251FromUtf8("Ошибка при записи нового значения тега: ") +
                          "abc: DEVICE=7 ADDRESS=2"},
            }));
}

TEST_F(TagIndexTest, CollectDeviceTagsTakesStoredValuesExceptTheExcludedAddress) {
  // Positional again: the sixth field is the stored value, which CollectDeviceTags returns.
  Open({
      {"ABC:DEVICE=1;ADDRESS=1", 1, 0, 0, 0, 11.0f},
      {"ABC:DEVICE=1;ADDRESS=2", 2, 0, 0, 0, 22.0f},
      {"ABC:ROUTING=State", 3, 0, 0, 0, 33.0f},
      {"ABC:DEVICE=2;ADDRESS=1", 4, 0, 0, 0, 44.0f},
      {"XYZ:DEVICE=1;ADDRESS=1", 5, 0, 0, 0, 55.0f},
      {"ABC:DEVICE=1;ADDRESS=3", 6, 0, 0, 0, 66.0f},
  });
  TReceiveVariables values;
  // Only ABC device 1 tags with a numeric address qualify, and address 2 is excluded: the routing
  // tag, device 2 and XYZ drop out, which leaves addresses 1 and 3 in key order with the domain
  // upper-cased.
  EXPECT_TRUE(index_->CollectDeviceTags(values, "abc", 1, 2));
  ASSERT_EQ(values.GetCount(), 2);
  const TReceiveRecord* first = values.Item(0);
  const TReceiveRecord* second = values.Item(1);
  EXPECT_EQ(first->Domain, "ABC");
  EXPECT_EQ(first->Device, 1);
  EXPECT_EQ(first->Address, 1);
  EXPECT_EQ(first->Value, 11.0f);
  EXPECT_EQ(second->Address, 3);
  EXPECT_EQ(second->Value, 66.0f);
}

TEST_F(TagIndexTest, ImitatorListTakesKindsZeroAndOneOfTheDevice) {
  // The fifth field is the kind, here 0, 2, 1, 0 and 0.
  Open({
      {"ABC:DEVICE=1;ADDRESS=1", 1, 0, 0, 0},
      {"ABC:DEVICE=1;ADDRESS=2", 2, 0, 0, 2},
      {"ABC:DEVICE=1;ADDRESS=3", 3, 0, 0, 1},
      {"ABC:DEVICE=2;ADDRESS=4", 4, 0, 0, 0},
      {"XYZ:DEVICE=1;ADDRESS=5", 5, 0, 0, 0},
  });
  TImitatorVariableList list;
  // The domain matches regardless of case; of the ABC device 1 tags only kinds 0 and 1 are taken
  // (tag ids 1 and 3). Position indexes the index entries, and every sweep position starts at 0.
  index_->BuildImitatorList(list, 1, "aBc");
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(index_->Entry(list.Item(0)->Position)->TagId, 1);
  EXPECT_EQ(index_->Entry(list.Item(1)->Position)->TagId, 3);
  EXPECT_EQ(list.Item(0)->SweepPosition, 0);
  EXPECT_EQ(list.Item(1)->SweepPosition, 0);
}

// ---------------------------------------------------------------------------------------------
// Receive list

TEST(ReceiveVariablesTest, TrimToDropsTheOldestRecords) {
  // The number of values held, the limit, the expected return of TrimTo, and the count left.
  struct Case {
    int32_t held;
    int32_t limit;
    bool nothingDropped;
    int32_t remaining;
  };
  // Traced: 5 trimmed to 3 returns false and keeps three; a limit of 0 or below drops everything;
  // an empty list with limit -1 returns true because nothing is dropped.
  const Case cases[] = {
      {5, 3, false, 3}, {2, 5, true, 2},   {3, 3, true, 3},
      {3, 0, false, 0}, {2, -1, false, 0}, {0, -1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.held << " trimmed to " << c.limit);
    TReceiveVariables values;
    // Each value's address is its insertion order, so Item(0)->Address shows how many of the
    // oldest were dropped.
    for (int32_t i = 0; i < c.held; ++i)
      AddValue(values, "ABC", 1, static_cast<float>(i), "", i);
    EXPECT_EQ(values.TrimTo(c.limit), c.nothingDropped);
    ASSERT_EQ(values.GetCount(), c.remaining);
    // The newest ones stay.
    if (c.remaining > 0) {
      EXPECT_EQ(values.Item(0)->Address, c.held - c.remaining);
    }
  }
}

}  // namespace
}  // namespace orlimbex
