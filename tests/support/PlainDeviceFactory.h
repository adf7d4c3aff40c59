// A driver stand-in that makes plain engine devices, for the device list and thread tests.
#pragma once

#include <memory>
#include <string>

#include "engine/Device.h"
#include "engine/DeviceFactory.h"

namespace orlimbex::test {

class TPlainDeviceFactory : public TDeviceFactory {
 public:
  std::unique_ptr<TDevice> CreateDevice() override {
    auto device = std::make_unique<TDevice>(nullptr);
    device->Create();
    return device;
  }
  std::string GetShortName() override { return "Varnuxel"; }
  bool SupportsRemoteAccess() override { return remoteAccess; }
  bool IgnoresCommandAddress() override { return ignoreCommandAddress; }

  bool remoteAccess = false;
  bool ignoreCommandAddress = false;
};

}  // namespace orlimbex::test
