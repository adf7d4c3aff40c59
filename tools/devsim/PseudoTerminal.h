// A pseudo-terminal pair whose device side stands at a path of the test's choosing, so the
// driver's serial port can open it like a real line.
#pragma once

#include <string>

namespace orlimbex {

class TPseudoTerminal {
 public:
  TPseudoTerminal() = default;
  ~TPseudoTerminal();
  TPseudoTerminal(const TPseudoTerminal&) = delete;
  TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;

  // Creates the pair and links its device side at `linkPath`. An existing symbolic link there
  // is replaced; any other file is left alone and the call fails.
  bool Open(const std::string& linkPath, std::string& error);

  // Non-blocking; devsim reads requests from it and writes replies to it.
  int MasterFd() const { return master_; }
  const std::string& DevicePath() const { return devicePath_; }
  const std::string& LinkPath() const { return linkPath_; }

 private:
  int master_ = -1;
  // Held open so that the driver closing and reopening the port never hangs up the pair.
  int slave_ = -1;
  std::string devicePath_;
  std::string linkPath_;
};

}  // namespace orlimbex
