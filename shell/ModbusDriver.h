// The Modbus-ASCII master driver: its identity on top of the abstract driver.
#pragma once

#include <string>

#include "shell/Driver.h"

namespace orlimbex {

class TModbus_Driver : public TDriver {
 public:
  void GetDriverInfo(TDriverInfo& Info) override;
  std::string GetProjectName() override;
  std::string GetShortName() override;
  std::string GetPropertiesCaption() override;
  std::string GetAboutText() override;
  std::string GetDisplayName() override;
  // Loading the device description file joins Initialize together with that file's reader.
};

}  // namespace orlimbex
