// The driver only ever opens one kernel memory name, so a test that plays the kernel must not
// run beside a real one (someone's kernelsim, a demo) and skips instead.
#pragma once

#include <cstdint>
#include <string>

#include "kernel/SharedBlock.h"
#include "kernel/SharedLayout.h"
#include "platform/SharedMemory.h"
#include "platform/WindowHandle.h"

namespace orlimbex::test {

// Non-empty when the kernel memory `segmentName` belongs to a kernel that runs: the reason to
// skip. Memory left behind by a kernel that is gone is removed.
inline std::string ForeignKernel(const std::string& segmentName) {
  if (!TSharedMemory::Exists(segmentName)) return {};
  uint32_t window = 0;
  if (auto memory = TSharedMemory::OpenExisting(segmentName, false))
    window = TSharedBlock(memory->Data(), memory->Size()).ReadUInt32(layout::info::kKernelWindow);
  if (window != 0 && IsWindow(window)) {
    return "/dev/shm/" + segmentName + " belongs to a running kernel (window " +
           std::to_string(window) +
           "); the driver can only use that one name, so retry when that kernel has ended";
  }
  TSharedMemory::Remove(segmentName);
  return {};
}

}  // namespace orlimbex::test
