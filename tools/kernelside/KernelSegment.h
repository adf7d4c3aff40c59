// The kernel's side of the memory block shared with the driver: what a kernel (or the kernel
// simulator, or a test standing in for it) writes and reads there. Every access is bounded, so
// a block damaged by someone else reads as zeros or empty texts instead of crashing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/SharedBlock.h"
#include "platform/SharedMemory.h"
#include "tools/kernelside/TagList.h"

namespace orlimbex {

// States of the kernel's information block as the driver's window names them.
constexpr uint8_t kKernelStateWorking = 2;

struct TKernelVariable {
  int32_t TagId = 0;
  std::string Name;         // code page 1251
  std::string AddressText;  // code page 1251
  float Value = 0;
  double Time = 0;  // 0 until the driver first writes the value
};

struct TKernelError {
  int32_t Code = 0;
  double Time = 0;
  std::string Message;  // code page 1251
};

// A named integer the driver keeps in the kernel's dynamic variables (link and command states).
struct TKernelDynamicVariable {
  std::string Name;  // code page 1251, upper case
  int32_t Value = 0;
  double Time = 0;
};

struct TServerEntry {
  uint32_t ProcessId = 0;
  uint32_t WindowHandle = 0;
  int32_t Counter = 0;
  uint8_t RunFlag = 0;
};

// One command as the kernel posts it for a tag write.
struct TKernelCommand {
  int32_t TagId = 0;
  std::string Domain;  // routing prefix, code page 1251
  int32_t Device = -1;
  int32_t Address = -1;
  std::string StringAddress;
  float Value = 0;
};

class TKernelSegment {
 public:
  // Creates (or replaces) the block sized for the tags and fills what the kernel owns:
  // signatures, information text, state "working", the kernel window handle, the variables.
  // Only this user may open it, and `group` when one is named (TSharedMemory::Create).
  static std::unique_ptr<TKernelSegment> Create(const std::string& name,
                                                const std::vector<TTagDefinition>& tags,
                                                std::string_view infoText, uint32_t kernelWindow,
                                                const std::string& group = {});
  // Null when the block is missing or too small for the variable count it holds.
  static std::unique_ptr<TKernelSegment> Open(const std::string& name);
  static bool Remove(const std::string& name);

  std::size_t Size() const { return whole_.Size(); }
  const std::string& ObjectName() const { return memory_->Name(); }

  std::string InfoText() const;
  uint8_t InfoState() const;
  uint32_t KernelWindow() const;

  int32_t VariableCount() const { return variableCount_; }
  TKernelVariable Variable(int32_t index) const;
  // Position of the variable with that name (ASCII letter case ignored), or -1.
  int32_t FindVariable(std::string_view name) const;

  TServerEntry ServerEntry(int32_t entry) const;
  bool SetRunFlag(int32_t entry, uint8_t flag) const;

  // Replaces the command block with a one-record batch for the command's device, in state 1.
  bool PostCommand(const TKernelCommand& command) const;
  uint8_t CommandState() const;

  int32_t ErrorSequence() const;
  int32_t ErrorCount() const;  // as the block says, cut to the room of the list
  std::vector<TKernelError> Errors(int32_t first = 0) const;

  std::vector<TKernelDynamicVariable> DynamicVariables() const;

 private:
  TKernelSegment(std::unique_ptr<TSharedMemory> memory, int32_t variableCount);

  std::unique_ptr<TSharedMemory> memory_;
  int32_t variableCount_ = 0;
  TSharedBlock whole_;
  TSharedBlock info_;
  TSharedBlock server_;
  TSharedBlock variables_;
  TSharedBlock errors_;
  TSharedBlock dynamic_;
  TSharedBlock commands_;
};

// "state 3 (done)" for a command block state.
std::string DescribeCommandState(uint8_t state);

}  // namespace orlimbex
