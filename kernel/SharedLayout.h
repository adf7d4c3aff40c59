// Byte layout of the memory block shared with the kernel ("<project>.dat"). Little-endian,
// packed; every offset and width here is part of the interface with the kernel, which creates
// the block. The kernel-side tools use the same constants.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orlimbex::layout {

// A short text: a length byte (0 to 255) followed by that many code page 1251 characters.
constexpr std::size_t kShortTextSize = 256;
// "Quorvantis" as a short text opens several sections; the driver does not check it.
constexpr char kSignature[] = "Quorvantis";

// Information block (the kernel's view of this driver).
namespace info {
constexpr std::size_t kOffset = 0;
constexpr std::size_t kSize = 777;
constexpr std::size_t kSignatureField = 0;
constexpr std::size_t kText = 256;
constexpr std::size_t kState = 512;
constexpr std::size_t kSecondText = 513;
constexpr std::size_t kTransactionId = 769;
constexpr std::size_t kKernelWindow = 773;
}  // namespace info

// Table of driver processes; this driver uses entry 0.
namespace server {
constexpr std::size_t kOffset = 777;
constexpr std::size_t kSize = 8864;
constexpr std::size_t kEntriesStart = 256;
constexpr std::size_t kEntrySize = 269;
constexpr int32_t kEntryCount = 32;
constexpr std::size_t kProcessId = 0;
constexpr std::size_t kWindowHandle = 4;
constexpr std::size_t kEntryText = 8;
constexpr std::size_t kCounter = 264;
constexpr std::size_t kRunFlag = 268;
}  // namespace server

// The kernel's list of this driver's tags: a header, then N records.
namespace variables {
constexpr std::size_t kOffset = 9641;
constexpr std::size_t kHeaderSize = 264;
constexpr std::size_t kCount = 256;
constexpr std::size_t kAttachMark = 260;  // the driver writes -1 here when it attaches
constexpr std::size_t kRecordSize = 777;
// Record fields.
constexpr std::size_t kValue = 0;  // float
constexpr std::size_t kTime = 8;   // double, days
constexpr std::size_t kTagId = 16;
constexpr std::size_t kName = 20;  // length byte and at most 40 characters
constexpr std::size_t kNameSize = 41;
constexpr std::size_t kAddressText = 61;   // short text
constexpr std::size_t kStoredValue = 672;  // float bits
constexpr std::size_t kKind = 678;
constexpr std::size_t kLowerBound = 680;  // float
constexpr std::size_t kUpperBound = 684;  // float
constexpr std::size_t kDivisor = 700;     // float
constexpr std::size_t kDiscrete = 745;    // int
}  // namespace variables

// Sections after the variable list, relative to its end (9905 + 777*N).
constexpr std::size_t kFixedSizeBeforeVariables = variables::kOffset + variables::kHeaderSize;

namespace errors {
constexpr std::size_t kOffsetAfterVariables = 0;
constexpr std::size_t kSize = 27488;
constexpr std::size_t kSequence = 0;
constexpr std::size_t kLock = 4;
constexpr std::size_t kCount = 8;
constexpr std::size_t kRecordsStart = 16;
constexpr std::size_t kRecordSize = 272;
constexpr int32_t kRoom = 101;
constexpr int32_t kAppendLimit = 100;  // records are appended only while fewer are held
constexpr std::size_t kCode = 0;
constexpr std::size_t kTime = 8;
constexpr std::size_t kMessage = 16;
}  // namespace errors

namespace dynamic {
constexpr std::size_t kOffsetAfterVariables = errors::kOffsetAfterVariables + errors::kSize;
constexpr std::size_t kSize = 263684;
constexpr std::size_t kCount = 256;
constexpr std::size_t kRecordsStart = 260;
constexpr std::size_t kRecordSize = 1029;
constexpr int32_t kRoom = 256;
constexpr int32_t kAddLimit = 255;
constexpr std::size_t kName = 0;
constexpr std::size_t kValue = 256;
constexpr std::size_t kTime = 260;
constexpr std::size_t kCreatedMark = 268;
}  // namespace dynamic

namespace commands {
constexpr std::size_t kOffsetAfterVariables = dynamic::kOffsetAfterVariables + dynamic::kSize;
constexpr std::size_t kSize = 9584;
constexpr std::size_t kDomain = 256;
constexpr std::size_t kDevice = 512;
constexpr std::size_t kTime = 520;
constexpr std::size_t kRecordCount = 528;
constexpr std::size_t kState = 532;
constexpr std::size_t kRecordsStart = 536;
constexpr std::size_t kRecordSize = 532;
constexpr int32_t kRoom = 17;
// Command record fields (also the first fields of a tag index entry).
constexpr std::size_t kTagId = 0;
constexpr std::size_t kRecordDomain = 4;
constexpr std::size_t kRecordDevice = 260;
constexpr std::size_t kTagAddress = 264;
constexpr std::size_t kTagStringAddress = 268;
constexpr std::size_t kValue = 524;
constexpr std::size_t kSecondValue = 528;
// States of the block.
constexpr uint8_t kPosted = 1;
constexpr uint8_t kTaken = 2;
constexpr uint8_t kDone = 3;
}  // namespace commands

namespace terminal {
constexpr std::size_t kOffsetAfterVariables = commands::kOffsetAfterVariables + commands::kSize;
constexpr std::size_t kSize = 56816;
constexpr int kBlockCount = 3;
constexpr std::size_t kSequence = 0;
constexpr std::size_t kShownDevice = 4;
constexpr std::size_t kLock = 8;
constexpr std::size_t kStatus = 12;  // the 268-byte status record starts here
constexpr std::size_t kStatusText = 12;
constexpr std::size_t kLinkState = 268;
constexpr std::size_t kCycleTime = 272;
constexpr std::size_t kRequestTime = 276;
constexpr std::size_t kText = 280;
constexpr std::size_t kTextSize = 56536;
constexpr std::size_t kStatusRecordSize = 268;
}  // namespace terminal

constexpr std::size_t kSizeAfterVariables =
    terminal::kOffsetAfterVariables + terminal::kBlockCount * terminal::kSize;

// Offset of the first byte after the variable list, and the whole block's size, for N variables.
constexpr std::size_t VariablesEnd(std::size_t variableCount) {
  return kFixedSizeBeforeVariables + variables::kRecordSize * variableCount;
}
constexpr std::size_t SegmentSize(std::size_t variableCount) {
  return VariablesEnd(variableCount) + kSizeAfterVariables;
}

static_assert(VariablesEnd(0) == 9905);
static_assert(VariablesEnd(0) + dynamic::kOffsetAfterVariables == 37393);
static_assert(VariablesEnd(0) + commands::kOffsetAfterVariables == 301077);
static_assert(VariablesEnd(0) + terminal::kOffsetAfterVariables == 310661);
static_assert(SegmentSize(0) == 481109);
static_assert(errors::kRecordsStart + errors::kRecordSize * errors::kRoom == errors::kSize);
static_assert(dynamic::kRecordsStart + dynamic::kRecordSize * dynamic::kRoom == dynamic::kSize);
static_assert(commands::kRecordsStart + commands::kRecordSize * commands::kRoom <= commands::kSize);
static_assert(terminal::kText + terminal::kTextSize == terminal::kSize);
static_assert(server::kEntriesStart + server::kEntrySize * server::kEntryCount == server::kSize);

}  // namespace orlimbex::layout
