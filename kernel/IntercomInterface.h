// The link to the kernel: the named shared memory the kernel creates, with its nine sections
// laid one after another (information block, server table, variable list, error list, dynamic
// variables, command block, three terminal blocks).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "kernel/CommandsList.h"
#include "kernel/DMLVariablesList.h"
#include "kernel/DynemicVariablesList.h"
#include "kernel/QuorvantisInfo.h"
#include "kernel/ServerData.h"
#include "kernel/ServerErrorList.h"
#include "kernel/TerminalClass.h"

namespace orlimbex {

class TDeviceCommandsList;
class TSharedMemory;

class TIntercomInterface {
 public:
  // Opens the existing mapping (e.g. "Orlimbex.dat") read-write; never creates it. A view too
  // small for the variable count it holds (or a negative count) is no link, and so is one that
  // someone other than this user or root may have made or written: through it they could make
  // the driver write to devices.
  TIntercomInterface(const std::string& mappingName, int32_t serverEntryIndex);
  ~TIntercomInterface();
  TIntercomInterface(const TIntercomInterface&) = delete;
  TIntercomInterface& operator=(const TIntercomInterface&) = delete;

  bool Connected() const;
  // Why the driver must not go on with the kernel's memory, as a line for its error output
  // ("the kernel memory /Orlimbex.dat ..."): refused when it was opened, or shrunk under the
  // view since; empty while all is well, and when there simply is no memory.
  std::string Trouble() const;

  TQuorvantisInfo Info;
  TServerData ServerData;
  TDMLVariablesList Variables;
  TDynemicVariablesList DynamicVariables;
  TCommandsList Commands;
  TServerErrorList Errors;
  std::array<TTerminalClass, 3> Terminals;  // request, command, remote-access terminal

  // Takes a posted batch (state 1) for this routing prefix and device address into the list,
  // marking it taken (state 2) in one exchange first, so that of several callers one takes it.
  // With ignoreCommandAddress any posted batch is taken, and its records are re-addressed to
  // domain "QUORVANTIS", device 1, address = tag id.
  void TakeCommands(TDeviceCommandsList& list, const std::string& routingPrefix,
                    int32_t deviceAddress, bool ignoreCommandAddress);
  // After the thread set the list's done flag: state 2 becomes 3 and the flag is cleared.
  void AcknowledgeCommands(TDeviceCommandsList& list);

  // Creates or updates a dynamic variable with the current time; false without a link.
  bool SetDynamicVariable(const std::string& name, bool updateOnly, int32_t value);

 private:
  std::unique_ptr<TSharedMemory> memory_;
  std::string refusal_;
};

}  // namespace orlimbex
