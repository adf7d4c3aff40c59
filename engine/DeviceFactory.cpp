/*
 * Supplies the default device list: a plain TDeviceList bound to this factory and the given
 * intercom.
 */
#include "engine/DeviceFactory.h"

#include "engine/DeviceList.h"

namespace orlimbex {

std::unique_ptr<TDeviceList> TDeviceFactory::CreateDeviceList(TIntercomInterface* intercom) {
  return std::make_unique<TDeviceList>(*this, intercom);
}

}  // namespace orlimbex
