// The kernel's list of dynamic variables (named integers the driver creates or updates).
#pragma once

#include <cstdint>
#include <string>

#include "kernel/SharedBlock.h"

namespace orlimbex {

class TDynemicVariablesList {
 public:
  explicit TDynemicVariablesList(TSharedBlock block = {}) : block_(block) {}

  int32_t Count() const;  // bounded by the room of 256 records
  // Name trimmed and upper-cased; an existing record is updated, else one is added (while
  // fewer than 255 are held and not updateOnly). False when nothing was written. Callers on
  // several threads are served one at a time.
  bool Register(const std::string& name, bool updateOnly, double time, int32_t value) const;

 private:
  TSharedBlock block_;
};

}  // namespace orlimbex
