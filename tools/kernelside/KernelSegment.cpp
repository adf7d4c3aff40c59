/*
 * Lays the kernel's shared memory out as fixed sub-blocks (information, server registration,
 * variables, errors, dynamic variables, commands and terminal blocks) and reads or writes typed
 * fields in them. The information and server blocks sit at fixed offsets, while errors, dynamic
 * variables, commands and terminals are placed after the variable records, so their positions
 * depend on the variable count. Create sizes and fills a new block and stores the information
 * state last; Open attaches to an existing block and accepts the stored variable count only if
 * that many records fit. The member accessors go through the TSharedBlock views cut in the
 * constructor, and readers clamp counts taken from memory to the room of their lists.
 */
#include "tools/kernelside/KernelSegment.h"

#include <algorithm>

#include "base/Text.h"
#include "kernel/SharedLayout.h"
#include "platform/Clock.h"

namespace orlimbex {

namespace {}  // namespace

// memory_ is declared before whole_, so it is already moved in when whole_ reads Data() and
// Size(); reordering these fields would build whole_ from an empty pointer.
TKernelSegment::TKernelSegment(std::unique_ptr<TSharedMemory> memory, int32_t variableCount)
    : memory_(std::move(memory)),
      variableCount_(variableCount),
      whole_(memory_->Data(), memory_->Size()) {
  using namespace layout;
  // The variables view runs from its fixed offset up to this end, and every block after it is
  // placed relative to `after`, so one more tag moves errors, dynamic and commands one record
  // further in.
  const std::size_t after = VariablesEnd(static_cast<std::size_t>(variableCount));
  info_ = whole_.Sub(info::kOffset, info::kSize);
  server_ = whole_.Sub(server::kOffset, server::kSize);
  variables_ = whole_.Sub(variables::kOffset, after - variables::kOffset);
  errors_ = whole_.Sub(after + errors::kOffsetAfterVariables, errors::kSize);
  dynamic_ = whole_.Sub(after + dynamic::kOffsetAfterVariables, dynamic::kSize);
  commands_ = whole_.Sub(after + commands::kOffsetAfterVariables, commands::kSize);
}

std::unique_ptr<TKernelSegment> TKernelSegment::Create(const std::string& name,
                                                       const std::vector<TTagDefinition>& tags,
                                                       std::string_view infoText,
                                                       uint32_t kernelWindow,
                                                       const std::string& group) {
  using namespace layout;
  // The count is kept as an int32 in the block, so a list larger than INT32_MAX is refused before
  // any memory is made.
  if (tags.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  auto memory = TSharedMemory::Create(name, SegmentSize(tags.size()), group);
  if (!memory) return nullptr;
  // The constructor is private, which is why the segment is built with new rather than
  // std::make_unique.
  std::unique_ptr<TKernelSegment> segment(
      new TKernelSegment(std::move(memory), static_cast<int32_t>(tags.size())));

  const TSharedBlock& info = segment->info_;
  info.WriteShortText(info::kSignatureField, kSignature);
  info.WriteShortText(info::kText, infoText);
  info.WriteUInt32(info::kKernelWindow, kernelWindow);

  segment->server_.WriteShortText(0, kSignature);

  const TSharedBlock& variables = segment->variables_;
  variables.WriteShortText(0, kSignature);
  variables.WriteInt32(variables::kCount, static_cast<int32_t>(tags.size()));
  // Record i starts kHeaderSize + kRecordSize * i into the variables view; for i = 2 that is
  // kHeaderSize plus two record sizes. Only the definition fields are written here; the value and
  // its time are left for the driver.
  for (std::size_t i = 0; i < tags.size(); ++i) {
    const TSharedBlock record =
        variables.Sub(variables::kHeaderSize + variables::kRecordSize * i, variables::kRecordSize);
    const TTagDefinition& tag = tags[i];
    record.WriteInt32(variables::kTagId, tag.TagId);
    // The name is cut to the record's kNameSize; TagList already refuses names over
    // kMaxTagNameLength.
    record.WriteShortText(variables::kName, tag.Name, variables::kNameSize);
    record.WriteShortText(variables::kAddressText, tag.AddressText);
    record.WriteByte(variables::kKind, tag.Kind);
    record.WriteFloat(variables::kLowerBound, tag.LowerBound);
    record.WriteFloat(variables::kUpperBound, tag.UpperBound);
    record.WriteFloat(variables::kDivisor, tag.Divisor);
    record.WriteInt32(variables::kDiscrete, tag.Discrete);
  }

  segment->dynamic_.WriteShortText(0, kSignature);
  segment->commands_.WriteShortText(0, kSignature);
  // No device is on the operator's screen until the kernel chooses one.
  const std::size_t terminals = VariablesEnd(tags.size()) + terminal::kOffsetAfterVariables;
  for (int block = 0; block < terminal::kBlockCount; ++block)
    segment->whole_.WriteInt32(terminals + terminal::kSize * block + terminal::kShownDevice, -1);

  // The state last: a driver that sees "working" finds everything else in place.
  info.StoreByte(info::kState, kKernelStateWorking);
  return segment;
}

// Opening does not check signatures or state; it only verifies that the stored variable count is
// consistent with the block's size.
std::unique_ptr<TKernelSegment> TKernelSegment::Open(const std::string& name) {
  using namespace layout;
  auto memory = TSharedMemory::OpenExisting(name);
  // A block smaller than the size for zero tags cannot even hold the count field, so it is refused
  // before the count is read.
  if (!memory || memory->Size() < SegmentSize(0)) return nullptr;
  const int32_t count = TSharedBlock(memory->Data(), memory->Size())
                            .ReadInt32(variables::kOffset + variables::kCount);
  // Dividing the spare bytes, rather than multiplying the count, cannot overflow: with room for
  // three records plus a few bytes, a count of 3 passes and 4 is refused, as is any negative
  // count.
  if (count < 0 ||
      static_cast<std::size_t>(count) > (memory->Size() - SegmentSize(0)) / variables::kRecordSize)
    return nullptr;
  return std::unique_ptr<TKernelSegment>(new TKernelSegment(std::move(memory), count));
}

bool TKernelSegment::Remove(const std::string& name) {
  return TSharedMemory::Remove(name);
}

std::string TKernelSegment::InfoText() const {
  return info_.ReadShortText(layout::info::kText);
}

uint8_t TKernelSegment::InfoState() const {
  return info_.LoadByte(layout::info::kState);
}

uint32_t TKernelSegment::KernelWindow() const {
  return info_.ReadUInt32(layout::info::kKernelWindow);
}

// An index outside 0..variableCount_-1 gives a default variable: TagId 0, empty texts, Value 0 and
// Time 0. Bounds, divisor and kind are written by Create but not read back here.
TKernelVariable TKernelSegment::Variable(int32_t index) const {
  using namespace layout::variables;
  TKernelVariable variable;
  if (index < 0 || index >= variableCount_) return variable;
  const TSharedBlock record =
      variables_.Sub(kHeaderSize + kRecordSize * static_cast<std::size_t>(index), kRecordSize);
  variable.TagId = record.ReadInt32(kTagId);
  variable.Name = record.ReadShortText(kName, kNameSize);
  variable.AddressText = record.ReadShortText(kAddressText);
  variable.Value = record.ReadFloat(kValue);
  variable.Time = record.ReadDouble(kTime);
  return variable;
}

// A linear scan that reads every record in full until the first match, so the cost grows with the
// tag count.
int32_t TKernelSegment::FindVariable(std::string_view name) const {
  for (int32_t i = 0; i < variableCount_; ++i)
    if (SameTextAscii(Variable(i).Name, name)) return i;
  return -1;
}

TServerEntry TKernelSegment::ServerEntry(int32_t entry) const {
  using namespace layout::server;
  TServerEntry result;
  // An entry outside 0..kEntryCount-1 reads as all zeros, the same as an unregistered entry.
  if (entry < 0 || entry >= kEntryCount) return result;
  const TSharedBlock block =
      server_.Sub(kEntriesStart + kEntrySize * static_cast<std::size_t>(entry), kEntrySize);
  result.ProcessId = block.ReadUInt32(kProcessId);
  result.WindowHandle = block.ReadUInt32(kWindowHandle);
  result.Counter = block.ReadInt32(kCounter);
  result.RunFlag = block.ReadByte(kRunFlag);
  return result;
}

bool TKernelSegment::SetRunFlag(int32_t entry, uint8_t flag) const {
  using namespace layout::server;
  if (entry < 0 || entry >= kEntryCount) return false;
  // The answer is WriteByte's own; an out-of-range entry gives false without touching memory.
  return server_.WriteByte(kEntriesStart + kEntrySize * static_cast<std::size_t>(entry) + kRunFlag,
                           flag);
}

// Returns false only when the command block is not attached; otherwise the batch is always
// rewritten, replacing whatever was posted before.
bool TKernelSegment::PostCommand(const TKernelCommand& command) const {
  using namespace layout::commands;
  if (!commands_.Attached()) return false;
  // Out of the driver's reach while the batch is rewritten: it takes only state 1.
  commands_.StoreByte(kState, 0);
  // The header fields after the state and the first record are zeroed, so no text or number from
  // an earlier, longer batch survives beside the new one.
  commands_.Fill(kDomain, 0, kRecordsStart - kDomain);
  commands_.Fill(kRecordsStart, 0, kRecordSize);
  commands_.WriteShortText(kDomain, command.Domain);
  commands_.WriteInt32(kDevice, command.Device);
  commands_.WriteDouble(kTime, NowAsDays());
  // Every batch posted here holds exactly one record.
  commands_.WriteInt32(kRecordCount, 1);
  const TSharedBlock record = commands_.Sub(kRecordsStart, kRecordSize);
  record.WriteInt32(kTagId, command.TagId);
  record.WriteShortText(kRecordDomain, command.Domain);
  record.WriteInt32(kRecordDevice, command.Device);
  record.WriteInt32(kTagAddress, command.Address);
  record.WriteShortText(kTagStringAddress, command.StringAddress);
  record.WriteFloat(kValue, command.Value);
  // The state goes last, so a driver that sees kPosted finds every field above already written.
  commands_.StoreByte(kState, kPosted);
  return true;
}

uint8_t TKernelSegment::CommandState() const {
  return commands_.LoadByte(layout::commands::kState);
}

int32_t TKernelSegment::ErrorSequence() const {
  return errors_.ReadInt32(layout::errors::kSequence);
}

int32_t TKernelSegment::ErrorCount() const {
  // A stored count below 0 reads as 0 and one above kRoom reads as kRoom, so indexing by it stays
  // inside the list.
  return std::clamp(errors_.ReadInt32(layout::errors::kCount), 0, layout::errors::kRoom);
}

std::vector<TKernelError> TKernelSegment::Errors(int32_t first) const {
  using namespace layout::errors;
  std::vector<TKernelError> result;
  // A negative `first` starts at 0 and one at or past the count gives an empty list. The count is
  // read again on each pass, so entries added meanwhile are included.
  for (int32_t i = std::max(first, 0); i < ErrorCount(); ++i) {
    const TSharedBlock record =
        errors_.Sub(kRecordsStart + kRecordSize * static_cast<std::size_t>(i), kRecordSize);
    result.push_back(
        {record.ReadInt32(kCode), record.ReadDouble(kTime), record.ReadShortText(kMessage)});
  }
  return result;
}

std::vector<TKernelDynamicVariable> TKernelSegment::DynamicVariables() const {
  using namespace layout::dynamic;
  std::vector<TKernelDynamicVariable> result;
  // Clamped like the error count, so a damaged count reads at most kRoom records.
  const int32_t count = std::clamp(dynamic_.ReadInt32(kCount), 0, kRoom);
  for (int32_t i = 0; i < count; ++i) {
    const TSharedBlock record =
        dynamic_.Sub(kRecordsStart + kRecordSize * static_cast<std::size_t>(i), kRecordSize);
    result.push_back(
        {record.ReadShortText(kName), record.ReadInt32(kValue), record.ReadDouble(kTime)});
  }
  return result;
}

std::string DescribeCommandState(uint8_t state) {
  // The state indexes this table: 0 idle, 1 posted, 2 taken, 3 done; any higher value reads as
  // "unknown", e.g. "state 7 (unknown)".
  static const char* const kWords[] = {"idle", "posted", "taken", "done"};
  return "state " + std::to_string(state) + " (" +
         (state < std::size(kWords) ? kWords[state] : "unknown") + ")";
}

}  // namespace orlimbex
