/*
 * Tests the shared-memory link between a driver and the kernel. For each test, the fixture creates
 * a segment under a per-process name, sized for a chosen variable count. It writes that count the
 * way the kernel would and then attaches a TIntercomInterface, so each check can go through the
 * interface and through raw offsets. The sections exercised are the info block, the server table,
 * the error list, the dynamic variables, the command handover and the terminals. In the command
 * handover, a state byte goes from 1 when posted to 2 when taken and 3 when acknowledged. Several
 * tests race threads to show that the byte locks and the command-state exchange let one writer act
 * at a time.
 */
#include "kernel/IntercomInterface.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/Cp1251.h"
#include "kernel/DeviceCommandsList.h"
#include "kernel/ServerErrorClass.h"
#include "kernel/SharedLayout.h"
#include "platform/SharedMemory.h"
#include "tests/support/TestWindow.h"
#include "tests/support/WaitFor.h"

namespace orlimbex {
namespace {

namespace l = layout;
using namespace std::chrono_literals;

constexpr std::size_t kPageSize = 4096;

// Runs `body(thread)` on `threads` threads that start together, calls `meanwhile` on this
// thread, and waits for them all.
void RunTogether(
    int threads, const std::function<void(int)>& body,
    const std::function<void()>& meanwhile = [] {}) {
  // Each thread spins until all have started, so their bodies begin as close together as the
  // scheduler allows; meanwhile runs on this thread while they go, before any join.
  std::atomic<int> ready{0};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      ++ready;
      while (ready < threads)
        std::this_thread::yield();
      body(t);
    });
  }
  meanwhile();
  for (std::thread& thread : running)
    thread.join();
}

// A kernel-made segment under a test-owned name, removed again whatever happens.
class IntercomTest : public ::testing::Test {
 protected:
  // The interface goes before the mapping it reads, and the name is removed last, so the next Open
  // creates a new segment rather than attaching to this one.
  void TearDown() override {
    intercom_.reset();
    memory_.reset();
    TSharedMemory::Remove(name_);
  }

  // A size of zero means the size the layout needs for the variable count, while a nonzero size
  // lets a test make the segment too small. The count is written before the interface attaches
  // because, as the offsets checked below show, every later section moves with it.
  TIntercomInterface& Open(int32_t variableCount, int32_t entryIndex = 0, std::size_t size = 0) {
    memory_ = TSharedMemory::Create(name_, size != 0 ? size : l::SegmentSize(variableCount));
    EXPECT_NE(memory_, nullptr);
    raw_ = TSharedBlock(memory_->Data(), memory_->Size());
    raw_.WriteInt32(l::variables::kOffset + l::variables::kCount, variableCount);
    intercom_ = std::make_unique<TIntercomInterface>(name_, entryIndex);
    return *intercom_;
  }

  // Posts a batch the way the kernel does.
  void PostCommands(std::size_t end, const std::string& domain, int32_t device, int32_t count,
                    uint8_t state = l::commands::kPosted, int32_t firstTagId = 100) {
    // The command block lies right after the variables, at a fixed distance from their end.
    const TSharedBlock block =
        raw_.Sub(end + l::commands::kOffsetAfterVariables, l::commands::kSize);
    block.WriteShortText(l::commands::kDomain, domain);
    block.WriteInt32(l::commands::kDevice, device);
    block.WriteInt32(l::commands::kRecordCount, count);
    // Every slot of the room is filled whatever count is announced, so a reader that stops at the
    // room still finds written records when the announced count is too large.
    for (int32_t i = 0; i < l::commands::kRoom; ++i) {
      const std::size_t record = l::commands::kRecordsStart + l::commands::kRecordSize * i;
      // Tag ids run firstTagId, firstTagId + 1 and so on, so a reader can tell which batch and
      // slot it saw.
      block.WriteInt32(record + l::commands::kTagId, firstTagId + i);
      block.WriteShortText(record + l::commands::kRecordDomain, domain);
      block.WriteInt32(record + l::commands::kRecordDevice, device);
      block.WriteInt32(record + l::commands::kTagAddress, 40 + i);
      block.WriteShortText(record + l::commands::kTagStringAddress, "S" + std::to_string(i));
      block.WriteFloat(record + l::commands::kValue, 1.5f * i);
    }
    block.StoreByte(l::commands::kState, state);  // posted once the records are in place
  }
  uint8_t CommandState(std::size_t end) const {
    return raw_.LoadByte(end + l::commands::kOffsetAfterVariables + l::commands::kState);
  }

  std::string name_ = "/orlimbex-intercom-test-" + std::to_string(getpid());
  std::unique_ptr<TSharedMemory> memory_;
  std::unique_ptr<TIntercomInterface> intercom_;
  TSharedBlock raw_;
};

TEST_F(IntercomTest, SectionsLieAtTheirOffsetsForAnyVariableCount) {
  for (int32_t count : {0, 3}) {
    SCOPED_TRACE(count);
    TIntercomInterface& intercom = Open(count);
    ASSERT_TRUE(intercom.Connected());
    // Each variable adds 777 bytes, so sections after the variable list move by 777 × count: with
    // 3 variables the segment is 481109 + 2331 = 483440 bytes.
    const std::size_t shift = 777u * count;
    EXPECT_EQ(memory_->Size(), 481109u + shift);

    // The info block and the server table lie before the variables, so their offsets do not shift.
    raw_.WriteShortText(l::info::kText, "Kernel name");
    raw_.WriteByte(512, 2);
    raw_.WriteUInt32(773, 4242);
    EXPECT_EQ(intercom.Info.InfoText(), "Kernel name");
    EXPECT_EQ(intercom.Info.StateCode(), 2);
    EXPECT_EQ(intercom.Info.KernelWindow(), 4242u);

    intercom.ServerData.SetProcessId(777001);
    intercom.ServerData.SetRunFlag(1);
    // Entry 0 of the server table: its process id sits 256 bytes past offset 777, and its run flag
    // 268 bytes after that.
    EXPECT_EQ(raw_.ReadUInt32(777 + 256), 777001u);
    EXPECT_EQ(raw_.ReadByte(777 + 256 + 268), 1);

    // The driver marks the variable list when it attaches.
    EXPECT_EQ(raw_.ReadShortText(9641), "Quorvantis");
    EXPECT_EQ(raw_.ReadInt32(9641 + 260), -1);

    ASSERT_TRUE(intercom.Errors.Add(-13, "first"));
    // The error list follows the variable list, so its offsets take the shift.
    EXPECT_EQ(raw_.ReadInt32(9905 + shift + 8), 1);
    EXPECT_EQ(raw_.ReadInt32(9905 + shift + 16), -13);
    EXPECT_EQ(raw_.ReadShortText(9905 + shift + 16 + 16), "first");

    ASSERT_TRUE(intercom.SetDynamicVariable("link", false, 7));
    EXPECT_EQ(raw_.ReadInt32(37393 + shift + 256), 1);
    EXPECT_EQ(raw_.ReadShortText(37393 + shift + 260), "LINK");

    raw_.WriteInt32(301077 + shift + 528, 2);
    EXPECT_EQ(intercom.Commands.Count(), 2);

    ASSERT_TRUE(intercom.Terminals[0].WriteText("one"));
    ASSERT_TRUE(intercom.Terminals[2].WriteText("three"));
    EXPECT_EQ(raw_.ReadZeroText(310661 + shift + 280, 100), "one");
    EXPECT_EQ(raw_.ReadZeroText(424293 + shift + 280, 100), "three");
    EXPECT_EQ(raw_.ReadInt32(424293 + shift), 1);
    // TearDown is called by hand so that the next count gets a new segment under the same name;
    // the fixture calls it once more at the end.
    TearDown();
  }
}

TEST_F(IntercomTest, AViewThatCannotHoldItsVariablesIsNoLink) {
  // Windows maps whole pages, so there a view is short only by a page or more; Linux sizes it
  // to the byte.
  const std::size_t needed = l::SegmentSize(3);
  // The first size is one byte short; the second is short and rounded down to whole pages. The
  // check below applies only when the mapped view really came out smaller than needed.
  for (std::size_t size : {needed - 1, (needed - 1) / kPageSize * kPageSize}) {
    TIntercomInterface& intercom = Open(3, 0, size);
    if (TSharedMemory::OpenExisting(name_)->Size() < needed) {
      EXPECT_FALSE(intercom.Connected()) << size;
    }
    TearDown();
  }
  // A negative count, a count whose sections could never fit, and a 100-byte segment are all
  // refused.
  EXPECT_FALSE(Open(-1, 0, l::SegmentSize(0)).Connected());
  TearDown();
  EXPECT_FALSE(Open(0x7FFFFFFF, 0, l::SegmentSize(0)).Connected());
  TearDown();
  EXPECT_FALSE(Open(0, 0, 100).Connected());
  TearDown();
  // Nothing was created under this name, so attaching fails.
  TIntercomInterface missing("/orlimbex-intercom-none-" + std::to_string(getpid()), 0);
  EXPECT_FALSE(missing.Connected());
  // Unattached sections read their neutral values and write nothing.
  EXPECT_EQ(missing.Commands.TargetDevice(), -1);
  EXPECT_EQ(missing.Terminals[0].ShownDevice(), -1);
  EXPECT_FALSE(missing.Errors.Add(1, "x"));
  EXPECT_FALSE(missing.SetDynamicVariable("x", false, 1));
  EXPECT_EQ(missing.Info.InfoText(), "");
}

TEST_F(IntercomTest, ServerEntryOutsideTheTableReadsZeroAndWritesNothing) {
  // Both indexes lie outside the table; every setter is dropped, and the table's 8864 bytes from
  // offset 777 stay zero.
  for (int32_t index : {-1, 32}) {
    TIntercomInterface& intercom = Open(0, index);
    intercom.ServerData.SetProcessId(5);
    intercom.ServerData.SetCounter(6);
    intercom.ServerData.SetRunFlag(1);
    EXPECT_EQ(intercom.ServerData.ProcessId(), 0u);
    EXPECT_EQ(intercom.ServerData.Counter(), 0);
    for (std::size_t i = 777; i < 777 + 8864; ++i)
      ASSERT_EQ(raw_.ReadByte(i), 0) << i;
    TearDown();
  }
}

TEST_F(IntercomTest, HeartbeatWrapsAfter65536) {
  TIntercomInterface& intercom = Open(0);
  // The counter steps 65535 → 65536 → 0 → 1, so it wraps only after reaching 65536.
  intercom.ServerData.SetCounter(65535);
  intercom.ServerData.Heartbeat();
  EXPECT_EQ(intercom.ServerData.Counter(), 65536);
  intercom.ServerData.Heartbeat();
  EXPECT_EQ(intercom.ServerData.Counter(), 0);
  intercom.ServerData.Heartbeat();
  EXPECT_EQ(intercom.ServerData.Counter(), 1);
}

TEST_F(IntercomTest, AHeldLockMakesWritesGiveUpAfterThreeSeconds) {
  TIntercomInterface& intercom = Open(0);
  const std::size_t terminal = 310661;
  // Setting the lock byte by hand plays the kernel holding it, which makes the write wait about
  // three seconds and then give up. The sequence, the text and the lock are all left as they were.
  raw_.WriteByte(terminal + l::terminal::kLock, 1);  // the kernel holds the terminal
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(intercom.Terminals[0].WriteText("lost"));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(2900));
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_EQ(raw_.ReadInt32(terminal), 0);
  EXPECT_EQ(raw_.ReadByte(terminal + 280), 0);
  EXPECT_EQ(raw_.ReadByte(terminal + l::terminal::kLock), 1);  // still the kernel's

  raw_.WriteByte(9905 + l::errors::kLock, 1);
  // The same lock on the error list refuses the add while it is held. Once the lock is cleared the
  // same call succeeds and releases the lock again.
  EXPECT_FALSE(intercom.Errors.Add(-1, "lost", 50));
  EXPECT_EQ(intercom.Errors.Count(), 0);
  raw_.WriteByte(9905 + l::errors::kLock, 0);
  EXPECT_TRUE(intercom.Errors.Add(-1, "kept", 50));
  EXPECT_EQ(raw_.ReadByte(9905 + l::errors::kLock), 0);  // released after the write
}

TEST_F(IntercomTest, TerminalTextAdvancesItsSequenceAndRefusesOversizedText) {
  TIntercomInterface& intercom = Open(0);
  const TTerminalClass& terminal = intercom.Terminals[0];
  // A negative sequence restarts at 1 on the next write, and 65535 wraps to 0. The longest text
  // taken is 56535 bytes; a longer one is refused without touching the sequence or the text.
  raw_.WriteInt32(310661, -7);
  EXPECT_TRUE(terminal.WriteText("a"));
  EXPECT_EQ(terminal.Sequence(), 1);
  raw_.WriteInt32(310661, 65535);
  EXPECT_TRUE(terminal.WriteText("b"));
  EXPECT_EQ(terminal.Sequence(), 0);
  EXPECT_TRUE(terminal.WriteText(std::string(56535, 'x')));
  EXPECT_FALSE(terminal.WriteText(std::string(56536, 'y')));
  EXPECT_EQ(terminal.Sequence(), 1);
  EXPECT_EQ(raw_.ReadByte(310661 + 280), 'x');

  // With 2 written at offset 4 of the terminal, a status for device 1 is refused. Device 2's
  // status fills the address text at +12, a byte at +268 and ints at +272 and +276.
  raw_.WriteInt32(310661 + 4, 2);
  TTerminalStatus status{"Addr 5", 1, 120, 30};
  EXPECT_FALSE(terminal.WriteStatus(1, status));
  EXPECT_EQ(raw_.ReadShortText(310661 + 12), "");
  EXPECT_TRUE(terminal.WriteStatus(2, status));
  EXPECT_EQ(raw_.ReadShortText(310661 + 12), "Addr 5");
  EXPECT_EQ(raw_.ReadByte(310661 + 268), 1);
  EXPECT_EQ(raw_.ReadInt32(310661 + 272), 120);
  EXPECT_EQ(raw_.ReadInt32(310661 + 276), 30);
}

TEST_F(IntercomTest, ThreeCommandsAreTakenInOrderAndAcknowledged) {
  TIntercomInterface& intercom = Open(2);
  const std::size_t end = l::VariablesEnd(2);
  // The domain is posted with spaces around it and taken below with other spacing and case, so
  // matching trims both sides and ignores case.
  PostCommands(end, " plant ", 5, 3);
  TDeviceCommandsList list;

  // A batch for another device or another domain stays posted, in state 1.
  intercom.TakeCommands(list, "PLANT", 6, false);  // another device
  intercom.TakeCommands(list, "LINE", 5, false);   // another prefix
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(CommandState(end), 1);

  intercom.TakeCommands(list, "  Plant", 5, false);
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(CommandState(end), 2);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list.Item(i)->TagId(), 100 + i);
    EXPECT_EQ(list.Item(i)->TagAddress(), 40 + i);
    EXPECT_EQ(list.Item(i)->TagStringAddress(), "S" + std::to_string(i));
    EXPECT_FLOAT_EQ(list.Item(i)->Value(), 1.5f * i);
  }
  // BlockCopy holds the command block's bytes as taken, including the announced count at offset
  // 528.
  EXPECT_EQ(TSharedBlock(list.BlockCopy.data(), list.BlockCopy.size()).ReadInt32(528), 3);

  // A batch already in state 2 is not offered again.
  intercom.TakeCommands(list, "PLANT", 5, false);  // already taken: nothing more
  EXPECT_EQ(list.GetCount(), 3);
  // Acknowledging does nothing until Done is set; it then moves the state to 3 and clears Done.
  intercom.AcknowledgeCommands(list);  // not done yet
  EXPECT_EQ(CommandState(end), 2);
  list.FreeAll();
  list.Done = true;
  intercom.AcknowledgeCommands(list);
  EXPECT_EQ(CommandState(end), 3);
  EXPECT_FALSE(list.Done);
}

// The kernel posts batch after batch from its own thread, each once the last was carried out;
// the polling thread takes and acknowledges them. Each batch arrives whole and once.
TEST_F(IntercomTest, BatchesHandedOverBetweenThreadsArriveWholeAndOnce) {
  TIntercomInterface& intercom = Open(0);
  const std::size_t end = l::VariablesEnd(0);
  constexpr int32_t kBatches = 100;
  // The kernel thread posts only when the state is 0, as in a new segment, or done, and stops if
  // an acknowledgement never comes. Tag ids start at batch × 100, so a repeated or torn batch
  // shows up as a wrong id.
  std::thread kernel([&] {
    for (int32_t batch = 0; batch < kBatches; ++batch) {
      const uint8_t state = CommandState(end);
      if (state != 0 && state != l::commands::kDone) break;
      PostCommands(end, "A", 1, l::commands::kRoom, l::commands::kPosted, batch * 100);
      if (!test::WaitFor([&] { return CommandState(end) == l::commands::kDone; })) break;
    }
  });
  for (int32_t batch = 0; batch < kBatches; ++batch) {
    TDeviceCommandsList list;
    // Taking is retried until records arrive, since the poller may look before the next batch is
    // posted.
    ASSERT_TRUE(test::WaitFor([&] {
      intercom.TakeCommands(list, "A", 1, false);
      return list.GetCount() != 0;
    })) << "batch "
        << batch;
    ASSERT_EQ(list.GetCount(), l::commands::kRoom);
    for (int32_t i = 0; i < l::commands::kRoom; ++i)
      ASSERT_EQ(list.Item(i)->TagId(), batch * 100 + i) << "batch " << batch;
    list.FreeAll();
    list.Done = true;
    intercom.AcknowledgeCommands(list);
  }
  kernel.join();
  EXPECT_EQ(CommandState(end), l::commands::kDone);
}

// Threads of one driver may see one posted batch at the same moment (with command addresses
// ignored, every thread's device matches it): exactly one of them may take it.
TEST_F(IntercomTest, APostedBatchIsTakenByOneThreadOnly) {
  TIntercomInterface& intercom = Open(0);
  const std::size_t end = l::VariablesEnd(0);
  constexpr int kTakers = 2;
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    PostCommands(end, "A", 1, l::commands::kRoom);
    TDeviceCommandsList lists[kTakers];
    // Both threads try to take the same posted batch at once; the change from posted to taken must
    // let only one of them copy the records.
    RunTogether(kTakers, [&](int taker) { intercom.TakeCommands(lists[taker], "A", 1, true); });
    int takers = 0;
    for (const TDeviceCommandsList& list : lists) {
      if (list.GetCount() == 0) continue;
      ++takers;
      EXPECT_EQ(list.GetCount(), l::commands::kRoom) << "round " << round;
    }
    ASSERT_EQ(takers, 1) << "round " << round;
    // Nobody acknowledges here, so the state stays taken until the next round's PostCommands
    // writes posted again.
    EXPECT_EQ(CommandState(end), l::commands::kTaken);
  }
}

TEST_F(IntercomTest, AnnouncedCommandCountsAreBoundedToTheBlock) {
  TIntercomInterface& intercom = Open(0);
  const std::size_t end = l::VariablesEnd(0);
  struct {
    int32_t announced;
    int32_t taken;
  } cases[] = {{1000, 17}, {-5, 0}, {0, 0}, {17, 17}};
  for (const auto& c : cases) {
    PostCommands(end, "A", 1, c.announced);
    TDeviceCommandsList list;
    intercom.TakeCommands(list, "A", 1, false);
    EXPECT_EQ(list.GetCount(), c.taken) << c.announced;
    EXPECT_EQ(CommandState(end), c.taken > 0 ? 2 : 1) << c.announced;
  }
}

TEST_F(IntercomTest, IgnoringCommandAddressesReaddressesTheRecords) {
  TIntercomInterface& intercom = Open(0);
  PostCommands(l::VariablesEnd(0), "ELSEWHERE", 9, 2);
  TDeviceCommandsList list;
  // With addresses ignored, the posted domain and device are not compared. Each record is
  // rewritten with a fixed upper-case domain, the caller's device, a tag address equal to its tag
  // id (101 for record 1) and an empty string address.
  intercom.TakeCommands(list, "A", 1, true);
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.Item(1)->Domain(), "QUORVANTIS");
  EXPECT_EQ(list.Item(1)->Device(), 1);
  EXPECT_EQ(list.Item(1)->TagAddress(), 101);
  EXPECT_EQ(list.Item(1)->TagStringAddress(), "");
}

TEST_F(IntercomTest, DynamicVariablesFoldNamesAndStopAt255) {
  TIntercomInterface& intercom = Open(0);
  const TSharedBlock list = raw_.Sub(37393, l::dynamic::kSize);
  EXPECT_TRUE(intercom.SetDynamicVariable("Pump1_Link", false, 1));
  // Names are trimmed and upper-cased before lookup, so this updates the record made for
  // "Pump1_Link", and its value at +256 becomes 0; a blank name is refused.
  EXPECT_TRUE(intercom.SetDynamicVariable(" PUMP1_link ", false, 0));
  EXPECT_FALSE(intercom.SetDynamicVariable("   ", false, 0));
  EXPECT_EQ(intercom.DynamicVariables.Count(), 1);
  EXPECT_EQ(list.ReadInt32(260 + 256), 0);
  EXPECT_EQ(list.ReadInt32(260 + 268), -1);
  EXPECT_FALSE(intercom.SetDynamicVariable("other", true, 1));  // update only: no new record

  // Adds stop at 255 records, though the room holds 256 as the damaged-count check shows; updating
  // an existing name still works at the limit.
  for (int i = 1; i < 255; ++i) {
    ASSERT_TRUE(intercom.SetDynamicVariable("V" + std::to_string(i), false, i));
  }
  EXPECT_EQ(intercom.DynamicVariables.Count(), 255);
  EXPECT_FALSE(intercom.SetDynamicVariable("V255", false, 1));
  EXPECT_TRUE(intercom.SetDynamicVariable("v254", true, 9));

  list.WriteInt32(256, 100000);  // a damaged count is bounded by the room
  EXPECT_EQ(intercom.DynamicVariables.Count(), 256);
  EXPECT_FALSE(intercom.SetDynamicVariable("V999", false, 1));
}

TEST_F(IntercomTest, ErrorListKeepsAtMostOneHundredRecords) {
  TIntercomInterface& intercom = Open(0);
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(intercom.Errors.Add(-i, std::string(300, 'e')));
  EXPECT_FALSE(intercom.Errors.Add(-100, "the 101st"));
  EXPECT_EQ(intercom.Errors.Count(), 100);
  const TSharedBlock list = raw_.Sub(9905, l::errors::kSize);
  EXPECT_EQ(list.ReadInt32(0), 100);  // sequence
  EXPECT_EQ(list.ReadShortText(16 + 272 * 99 + 16).size(), 255u);
  EXPECT_GT(list.ReadDouble(16 + 8), 40000.0);  // a time was written
  // A negative count is refused as well.
  list.WriteInt32(8, -3);
  EXPECT_FALSE(intercom.Errors.Add(1, "negative count"));
}

// Device threads and the main thread report at the same time: each report needs a record of
// its own. Every round starts from a list the kernel has just emptied and still holds, so the
// first reports of every thread wait for the lock together.
TEST_F(IntercomTest, ErrorReportsFromSeveralThreadsAtOnceAreAllKept) {
  TIntercomInterface& intercom = Open(0);
  const TSharedBlock list = raw_.Sub(l::VariablesEnd(0), l::errors::kSize);
  constexpr int kThreads = 4;
  // Dividing the append limit among the threads keeps every report within what one emptied list
  // accepts.
  constexpr int kReportsEach = l::errors::kAppendLimit / kThreads;
  auto text = [](int thread, int report) {
    return "thread " + std::to_string(thread) + " report " + std::to_string(report);
  };
  for (int round = 0; round < 20; ++round) {
    // Each round empties the list and holds its lock by hand, so every thread's first add waits
    // for it. After 20 ms this thread releases the lock, and each report must then be found
    // exactly once.
    list.WriteInt32(l::errors::kCount, 0);
    list.StoreByte(l::errors::kLock, 1);
    RunTogether(
        kThreads,
        [&](int thread) {
          for (int report = 0; report < kReportsEach; ++report)
            EXPECT_TRUE(intercom.Errors.Add(-thread, text(thread, report), 60000));
        },
        [&] {
          std::this_thread::sleep_for(20ms);
          list.StoreByte(l::errors::kLock, 0);
        });
    ASSERT_EQ(intercom.Errors.Count(), kThreads * kReportsEach) << "round " << round;
    std::set<std::string> kept;
    for (int i = 0; i < kThreads * kReportsEach; ++i)
      kept.insert(list.ReadShortText(l::errors::kRecordsStart + l::errors::kRecordSize * i +
                                     l::errors::kMessage));
    for (int thread = 0; thread < kThreads; ++thread) {
      for (int report = 0; report < kReportsEach; ++report)
        ASSERT_EQ(kept.count(text(thread, report)), 1u) << "round " << round;
    }
  }
}

// The kernel holds the lock while it takes the records away; a report waiting meanwhile goes
// to the first record of the emptied list, not after the records that are gone.
TEST_F(IntercomTest, AReportWaitingForTheLockLandsInTheListTheKernelLeft) {
  TIntercomInterface& intercom = Open(0);
  const TSharedBlock list = raw_.Sub(l::VariablesEnd(0), l::errors::kSize);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(intercom.Errors.Add(-1, "taken by the kernel"));
  list.StoreByte(l::errors::kLock, 1);
  std::atomic<bool> added{false};
  // This add waits on the held lock. It must read the count only after getting the lock, so it
  // lands at record 0 of the list the kernel emptied.
  std::thread reporter([&] { added = intercom.Errors.Add(-7, "after the kernel", 60000); });
  std::this_thread::sleep_for(200ms);  // the reporter is waiting for the lock by now
  list.WriteInt32(l::errors::kCount, 0);
  list.StoreByte(l::errors::kLock, 0);
  reporter.join();
  EXPECT_TRUE(added);
  EXPECT_EQ(intercom.Errors.Count(), 1);
  EXPECT_EQ(list.ReadInt32(l::errors::kRecordsStart + l::errors::kCode), -7);
  EXPECT_EQ(list.ReadShortText(l::errors::kRecordsStart + l::errors::kMessage), "after the kernel");
  EXPECT_EQ(list.LoadByte(l::errors::kLock), 0);
}

// Polling threads create their devices' link and command states at once; some names are
// created by every thread. Every round starts from an empty list.
TEST_F(IntercomTest, DynamicVariablesCreatedOnSeveralThreadsAtOnceAreAllKeptOnce) {
  TIntercomInterface& intercom = Open(0);
  const TSharedBlock list =
      raw_.Sub(l::VariablesEnd(0) + l::dynamic::kOffsetAfterVariables, l::dynamic::kSize);
  constexpr int kThreads = 4;
  constexpr int kCommon = 10;  // created by every thread
  // Each thread's own names plus the common ones stay within the add limit, so no add may be
  // refused.
  constexpr int kOwnEach = (l::dynamic::kAddLimit - kCommon) / kThreads;
  std::multiset<std::string> expected;
  for (int thread = 0; thread < kThreads; ++thread) {
    for (int i = 0; i < kOwnEach; ++i)
      expected.insert("T" + std::to_string(thread) + "_LINK" + std::to_string(i));
  }
  for (int i = 0; i < kCommon; ++i)
    expected.insert("COMMON" + std::to_string(i));

  for (int round = 0; round < 100; ++round) {
    list.WriteInt32(l::dynamic::kCount, 0);
    RunTogether(kThreads, [&](int thread) {
      for (int i = 0; i < kOwnEach; ++i) {
        EXPECT_TRUE(intercom.SetDynamicVariable(
            "t" + std::to_string(thread) + "_link" + std::to_string(i), false, i));
        if (i < kCommon) {
          EXPECT_TRUE(intercom.SetDynamicVariable("common" + std::to_string(i), false, thread));
        }
      }
    });
    std::multiset<std::string> kept;
    for (int i = 0; i < intercom.DynamicVariables.Count(); ++i)
      kept.insert(list.ReadShortText(l::dynamic::kRecordsStart + l::dynamic::kRecordSize * i +
                                     l::dynamic::kName));
    ASSERT_EQ(kept, expected) << "round " << round;
  }
}

// Records what reaches the window through the dispatcher.
struct WindowLog {
  std::vector<std::pair<int32_t, std::string>> lines;
};

TEST_F(IntercomTest, ServerReportsReachTheKernelAndTheWindow) {
  TIntercomInterface& intercom = Open(0);
  // The reporter turns codes into Cp1251 text in the kernel's error list. Once WindowHandle is
  // set, it also sends the code and the full text to that window.
  TServerErrorClass reporter(&intercom);
  WindowLog log;
  test::TTestWindow window([&log](uint32_t message, uintptr_t code, uintptr_t text) {
    if (message == 1246) {
      log.lines.emplace_back(static_cast<int32_t>(code), reinterpret_cast<const char*>(text));
    }
    return intptr_t{0};
  });
  ASSERT_NE(window.Handle(), 0u);
  reporter.Report(-13, 7);  // no window yet: kernel only
  reporter.WindowHandle = window.Handle();
  reporter.Report(-99, 0);
  const std::runtime_error failure("port gone");
  reporter.Report(-14, 0, &failure);
  // The kernel's record keeps 255 bytes, while the window receives all 2000.
  reporter.ReportText(-21, std::string(2000, 'z'));
  // Unlike the base class, this reporter records code 0.
  reporter.Report(0, 0);  // the server kind reports code 0 as well
  reporter.Enabled = false;
  // When disabled, neither the list nor the window gets the report, so the list holds 5 and the
  // window 4, all but the first.
  reporter.Report(-13, 1);

  const TSharedBlock list = raw_.Sub(9905, l::errors::kSize);
  ASSERT_EQ(list.ReadInt32(8), 5);
  auto message = [&](int i) { return Utf8FromCp1251(list.ReadShortText(16 + 272 * i + 16)); };
  EXPECT_EQ(message(0), "Панель 7 не отвечает");
  EXPECT_EQ(message(1), "Общая незарегистрированная ошибка драйвера.");
  EXPECT_EQ(message(2), "port gone");
  EXPECT_EQ(message(3), std::string(255, 'z'));
  EXPECT_EQ(message(4), "Успешное выполнение операции.");
  ASSERT_EQ(log.lines.size(), 4u);
  EXPECT_EQ(log.lines[0].first, -99);
  EXPECT_EQ(log.lines[2].first, -21);
  EXPECT_EQ(log.lines[2].second, std::string(2000, 'z'));
  // Server reports are not kept in the reporter's own terminal.
  EXPECT_TRUE(reporter.Terminal.GetText().empty());
}

TEST(SharedBlockTest, CompareExchangeByteChangesOnlyAnExpectedByteInsideTheBlock) {
  constexpr uint8_t kHeld = 1;
  constexpr uint8_t kWanted = 2;
  // The guard byte after the four-byte block shows that an offset just past the end is refused
  // rather than carried out on the next byte.
  constexpr uint8_t kGuard = 0x77;  // the byte after the block, which nothing may touch
  constexpr std::size_t kSize = 4;
  const struct {
    const char* what;
    std::size_t offset;
    uint8_t expected;
    bool exchanged;
  } cases[] = {
      {"first byte holding the expected value", 0, kHeld, true},
      {"last byte holding the expected value", kSize - 1, kHeld, true},
      {"byte holding another value", 1, kWanted, false},
      {"just past the end", kSize, kGuard, false},
      {"far past the end", SIZE_MAX, kHeld, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t bytes[kSize + 1] = {kHeld, kHeld, kHeld, kHeld, kGuard};
    const TSharedBlock block(bytes, kSize);
    EXPECT_EQ(block.CompareExchangeByte(c.offset, c.expected, kWanted), c.exchanged);
    for (std::size_t i = 0; i < kSize; ++i)
      EXPECT_EQ(bytes[i], c.exchanged && i == c.offset ? kWanted : kHeld) << i;
    EXPECT_EQ(bytes[kSize], kGuard);
  }
  // A default block has no bytes, so any exchange fails.
  EXPECT_FALSE(TSharedBlock().CompareExchangeByte(0, 0, kWanted));
}

TEST(DriverErrorClassTest, TheBaseLogsIntoItsOwnTerminal) {
  TDriverErrorClass reporter;
  // The base reporter writes "code: text" lines ended by CR LF into its own terminal and skips
  // code 0. The long text report appears there cut to 1024 bytes.
  reporter.Report(-8, 40001);
  reporter.Report(0, 0);  // success is no error
  reporter.ReportText(-22, std::string(1500, 'q'));
  reporter.Enabled = false;
  reporter.Report(-9, 1);
  EXPECT_EQ(Utf8FromCp1251(reporter.Terminal.GetText()),
            "-8: Ошибка обработки команды (Адрес=40001).\r\n-22: " + std::string(1024, 'q'));

  std::string text;
  reporter.ErrorText(-11, 3, text);
  EXPECT_EQ(Utf8FromCp1251(text), "Ошибка протокола. Код ошибка 3.");
  // For this code the detail number does not appear in the text.
  reporter.ErrorText(-31, 0, text);
  EXPECT_EQ(Utf8FromCp1251(text), "Не известный тип принятого блока.");
}

}  // namespace
}  // namespace orlimbex
