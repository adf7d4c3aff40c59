// What a device list needs from the driver it belongs to: the device class, the root name of
// the device list file, and the two switches that change how the list reads and routes.
#pragma once

#include <memory>
#include <string>

namespace orlimbex {

class TDevice;
class TDeviceList;
class TIntercomInterface;

class TDeviceFactory {
 public:
  virtual ~TDeviceFactory() = default;
  // A new device of the driver's class, already Create()d, with default properties.
  virtual std::unique_ptr<TDevice> CreateDevice() = 0;
  // A new, empty device list of the driver's class (each polling thread has its own); it
  // looks for the kernel's commands in `intercom`. A plain TDeviceList here.
  virtual std::unique_ptr<TDeviceList> CreateDeviceList(TIntercomInterface* intercom);
  virtual std::string GetShortName() = 0;
  virtual bool SupportsRemoteAccess() = 0;
  virtual bool IgnoresCommandAddress() = 0;
};

}  // namespace orlimbex
