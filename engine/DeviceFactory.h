// What a device list needs from the driver it belongs to: the device class, the root name of
// the device list file, and the two switches that change how the list reads and routes.
#pragma once

#include <memory>
#include <string>

namespace orlimbex {

class TDevice;

class TDeviceFactory {
 public:
  virtual ~TDeviceFactory() = default;
  // A new device of the driver's class, already Create()d, with default properties.
  virtual std::unique_ptr<TDevice> CreateDevice() = 0;
  virtual std::string GetShortName() = 0;
  virtual bool SupportsRemoteAccess() = 0;
  virtual bool IgnoresCommandAddress() = 0;
};

}  // namespace orlimbex
