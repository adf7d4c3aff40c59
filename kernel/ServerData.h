// The table of driver processes; the driver reads and writes its own entry only.
#pragma once

#include <cstdint>

#include "kernel/SharedBlock.h"

namespace orlimbex {

class TServerData {
 public:
  // entryIndex: this process's entry; outside 0 .. 31 every read gives 0 and writes do nothing.
  explicit TServerData(TSharedBlock block = {}, int32_t entryIndex = -1)
      : block_(block), entryIndex_(entryIndex) {}

  int32_t EntryIndex() const { return entryIndex_; }
  void SetEntryIndex(int32_t index) { entryIndex_ = index; }

  uint32_t ProcessId() const;
  void SetProcessId(uint32_t id);
  uint32_t WindowHandle() const;
  void SetWindowHandle(uint32_t handle);
  int32_t Counter() const;
  void SetCounter(int32_t value);
  uint8_t RunFlag() const;
  void SetRunFlag(uint8_t flag);

  // One heartbeat: a counter above 65535 restarts, so 65535 -> 65536 -> 0.
  void Heartbeat();

 private:
  TSharedBlock Entry() const;

  TSharedBlock block_;
  int32_t entryIndex_;
};

}  // namespace orlimbex
