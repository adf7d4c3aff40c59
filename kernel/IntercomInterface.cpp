#include "kernel/IntercomInterface.h"

#include <algorithm>

#include "base/Text.h"
#include "kernel/DeviceCommandsList.h"
#include "kernel/SharedLayout.h"
#include "platform/Clock.h"
#include "platform/SharedMemory.h"

namespace orlimbex {

namespace {

namespace l = layout;

// The whole view when it holds every section for the variable count it announces; else none.
TSharedBlock UsableView(const TSharedMemory* memory) {
  if (memory == nullptr) return {};
  const TSharedBlock view(memory->Data(), memory->Size());
  if (!view.Contains(l::variables::kOffset, l::variables::kHeaderSize)) return {};
  const int32_t count = view.ReadInt32(l::variables::kOffset + l::variables::kCount);
  if (count < 0) return {};
  // Computed in 64 bits: a huge count must not wrap into a size that seems to fit.
  const uint64_t needed = l::kFixedSizeBeforeVariables +
                          uint64_t{l::variables::kRecordSize} * static_cast<uint64_t>(count) +
                          l::kSizeAfterVariables;
  if (needed > view.Size()) return {};
  return view;
}

}  // namespace

TIntercomInterface::TIntercomInterface(const std::string& mappingName, int32_t serverEntryIndex)
    : ServerData({}, serverEntryIndex) {
  std::unique_ptr<TSharedMemory> memory = TSharedMemory::OpenExisting(mappingName);
  if (memory && !memory->Distrust().empty()) {
    refusal_ = "the kernel memory " + memory->Name() + " " + memory->Distrust() + "; refusing it";
    return;  // not even read: nothing in it may steer the driver
  }
  const TSharedBlock view = UsableView(memory.get());
  if (!view.Attached()) return;  // no link: every section stays unattached
  memory_ = std::move(memory);

  // The variable count is read once: it places every section after the list.
  const auto count =
      static_cast<std::size_t>(view.ReadInt32(l::variables::kOffset + l::variables::kCount));
  const std::size_t end = l::VariablesEnd(count);
  Info = TQuorvantisInfo(view.Sub(l::info::kOffset, l::info::kSize));
  ServerData = TServerData(view.Sub(l::server::kOffset, l::server::kSize), serverEntryIndex);
  Variables = TDMLVariablesList(view.Sub(l::variables::kOffset, end - l::variables::kOffset));
  Errors = TServerErrorList(view.Sub(end + l::errors::kOffsetAfterVariables, l::errors::kSize));
  DynamicVariables =
      TDynemicVariablesList(view.Sub(end + l::dynamic::kOffsetAfterVariables, l::dynamic::kSize));
  Commands = TCommandsList(view.Sub(end + l::commands::kOffsetAfterVariables, l::commands::kSize));
  for (std::size_t i = 0; i < Terminals.size(); ++i) {
    Terminals[i] = TTerminalClass(view.Sub(
        end + l::terminal::kOffsetAfterVariables + i * l::terminal::kSize, l::terminal::kSize));
  }
  Variables.MarkAttached();
}

TIntercomInterface::~TIntercomInterface() = default;

bool TIntercomInterface::Connected() const {
  return memory_ != nullptr;
}

std::string TIntercomInterface::Trouble() const {
  if (!refusal_.empty()) return refusal_;
  // Past the new end the view reads zeros now, which would pass for the kernel's own values.
  if (memory_ && memory_->Shrunk())
    return "the kernel memory " + memory_->Name() + " shrank under the driver; ending";
  return {};
}

void TIntercomInterface::TakeCommands(TDeviceCommandsList& list, const std::string& routingPrefix,
                                      int32_t deviceAddress, bool ignoreCommandAddress) {
  const auto forThisDevice = [&] {
    if (Commands.Count() == 0) return false;
    if (ignoreCommandAddress) return true;
    return TrimText(Commands.TargetDomain()) == UpperCaseAscii(TrimText(routingPrefix)) &&
           Commands.TargetDevice() == deviceAddress;
  };
  // The state first: the kernel posts it after the count and the records, so only what is
  // read after it belongs to the batch it announces.
  if (!Connected() || Commands.State() != l::commands::kPosted || !forThisDevice()) return;
  // Another thread may have seen the same batch (every thread matches when addresses are
  // ignored): only the one that moves the state on takes it. The kernel leaves a taken block
  // alone, so what is read after the exchange is whole; a batch the kernel replaced between
  // the look and the exchange, meant for another device, goes back to the others.
  if (!Commands.ChangeState(l::commands::kPosted, l::commands::kTaken)) return;
  if (!forThisDevice() || !Commands.CopyAll(list.BlockCopy)) {
    Commands.SetState(l::commands::kPosted);  // not taken after all: leave it to another
    return;
  }
  const int32_t count = Commands.Count();
  const TSharedBlock copy(list.BlockCopy.data(), list.BlockCopy.size());
  for (int32_t i = 0; i < count; ++i) {
    auto* record = new TCommandRecord;
    copy.CopyOut(
        l::commands::kRecordsStart + l::commands::kRecordSize * static_cast<std::size_t>(i),
        record->Bytes.data(), record->Bytes.size());
    if (ignoreCommandAddress) {
      record->SetDomain("QUORVANTIS");
      record->SetDevice(1);
      record->SetTagAddress(record->TagId());
      record->SetTagStringAddress("");
    }
    list.Insert(record);
  }
}

void TIntercomInterface::AcknowledgeCommands(TDeviceCommandsList& list) {
  if (!list.Done || !Connected() || Commands.State() != l::commands::kTaken) return;
  Commands.SetState(l::commands::kDone);
  list.Done = false;
}

bool TIntercomInterface::SetDynamicVariable(const std::string& name, bool updateOnly,
                                            int32_t value) {
  if (!Connected()) return false;
  return DynamicVariables.Register(name, updateOnly, NowAsDays(), value);
}

}  // namespace orlimbex
