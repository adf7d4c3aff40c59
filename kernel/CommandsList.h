// The kernel's command block: a batch of tag writes for one device, handed over by its state
// byte (1 posted by the kernel, 2 taken by the driver, 3 carried out).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "kernel/SharedBlock.h"
#include "kernel/SharedLayout.h"

namespace orlimbex {

using TCommandBlockBuffer = std::array<uint8_t, layout::commands::kSize>;

class TCommandsList {
 public:
  explicit TCommandsList(TSharedBlock block = {}) : block_(block) {}

  // The announced number of records, bounded to 0 .. 17 (what the block can hold).
  int32_t Count() const;
  std::string TargetDomain() const;  // upper-case
  int32_t TargetDevice() const;      // -1 when not attached
  uint8_t State() const;
  void SetState(uint8_t state) const;
  // Moves the state from `expected` to `desired` only while it holds `expected`: of two
  // threads handing over one batch, only one succeeds.
  bool ChangeState(uint8_t expected, uint8_t desired) const;
  // Copies the whole block; without a block the buffer is zeroed and the answer is false.
  bool CopyAll(TCommandBlockBuffer& buffer) const;

 private:
  TSharedBlock block_;
};

}  // namespace orlimbex
