// The kernel's information block about this driver (written by the kernel, read here).
#pragma once

#include <cstdint>
#include <string>

#include "kernel/SharedBlock.h"

namespace orlimbex {

class TQuorvantisInfo {
 public:
  explicit TQuorvantisInfo(TSharedBlock block = {}) : block_(block) {}

  std::string InfoText() const;  // the driver's name as the kernel knows it (code page 1251)
  uint8_t StateCode() const;     // low 7 bits index the state texts
  int32_t TransactionId() const;
  uint32_t KernelWindow() const;

 private:
  TSharedBlock block_;
};

}  // namespace orlimbex
