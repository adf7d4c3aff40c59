// The kernel's error list: the driver appends records under the list's lock byte.
#pragma once

#include <cstdint>
#include <string_view>

#include "kernel/SharedBlock.h"

namespace orlimbex {

class TServerErrorList {
 public:
  explicit TServerErrorList(TSharedBlock block = {}) : block_(block) {}

  int32_t Count() const;
  // Appends (code, current time, text cut to 255 characters) while fewer than 100 records are
  // held and the lock is obtained within 3000 ms; otherwise the record is dropped (false).
  // The count is read only under the lock (so a full list, too, waits for the lock before the
  // record is dropped): reporters on several threads, and a kernel emptying the list meanwhile,
  // never make two reports share a record.
  bool Add(int32_t code, std::string_view text, uint32_t lockGiveUpMs = 3000) const;

 private:
  TSharedBlock block_;
};

}  // namespace orlimbex
