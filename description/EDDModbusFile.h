// The description file object the Modbus driver creates.
#pragma once

#include "description/EDDV3File.h"

namespace orlimbex {

class TEDDModbusFile : public TEDDV3File {
 public:
  using TEDDV3File::TEDDV3File;

  void AfterCreate() override;
};

}  // namespace orlimbex
