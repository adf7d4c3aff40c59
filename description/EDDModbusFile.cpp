#include "description/EDDModbusFile.h"

namespace orlimbex {

// Nothing Modbus-specific to prepare yet; kept as the hook other drivers of the family use.
void TEDDModbusFile::AfterCreate() {}

}  // namespace orlimbex
