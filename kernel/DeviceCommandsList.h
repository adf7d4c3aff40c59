// The kernel commands one polling thread has taken and not yet carried out.
#pragma once

#include "base/OwningArray.h"
#include "kernel/CommandRecord.h"
#include "kernel/CommandsList.h"

namespace orlimbex {

class TDeviceCommandsList : public TOwningArray<TCommandRecord> {
 public:
  // A copy of the whole command block as it was when the batch was taken.
  TCommandBlockBuffer BlockCopy{};
  // Set by the thread when it takes the last command out of the list; the acknowledgement
  // after that command's execution reads and clears it.
  bool Done = false;
};

}  // namespace orlimbex
