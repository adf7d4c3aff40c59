// The Modbus-ASCII master driver: its identity on top of the abstract driver.
#pragma once

#include <memory>
#include <string>

#include "description/EDDModbusFile.h"
#include "shell/Driver.h"

namespace orlimbex {

class TModbus_Driver : public TDriver {
 public:
  TModbus_Driver();
  ~TModbus_Driver() override;

  void GetDriverInfo(TDriverInfo& Info) override;
  std::string GetProjectName() override;
  std::string GetShortName() override;
  std::string GetPropertiesCaption() override;
  std::string GetAboutText() override;
  std::string GetDisplayName() override;

  std::unique_ptr<TDevice> CreateDevice() override;
  std::unique_ptr<TDeviceList> CreateDeviceList(TIntercomInterface* intercom) override;
  // The settings, then the device description file next to FileName (".edd"); false only when
  // that file exists and does not load. Load errors go to Context.DriverErrors.
  bool Initialize(const std::string& FileName) override;
  bool Finalize() override;

  // Read by every Modbus device; exists from Initialize to Finalize.
  std::unique_ptr<TEDDModbusFile> DeviceDescriptionFile;
};

}  // namespace orlimbex
