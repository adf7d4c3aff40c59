// A project directory (Orlimbex.cfg and Orlimbex.edd) loaded as the driver loads it, but
// without a kernel: for the integrators' checks and trial polls.
#pragma once

#include <memory>
#include <string>

#include "description/EDDModbusFile.h"
#include "engine/DeviceList.h"
#include "shell/ModbusDriver.h"
#include "tools/orlimbex-tool/PrintingReporter.h"

namespace orlimbex {

class TToolProject {
 public:
  // `directory` as typed (UTF-8); `command` names the subcommand in the lines printed for the
  // integrator.
  TToolProject(const std::string& directory, const char* command);

  // Loads the description file (printing its errors; a missing one is only noted, as the
  // driver carries on without it) and the device list (printing why it was refused). False
  // when the device list cannot be used.
  bool Load();
  bool DescriptionFailed() const { return descriptionFailed_; }

  // Path texts (FilePath.h); empty when the directory cannot be written as one.
  const std::string ListFileName;
  const std::string DescriptionFileName;
  TPrintingReporter Errors;
  TEDDModbusFile Descriptions;
  // The driver makes the devices, as in the running driver but without a kernel.
  TModbus_Driver Factory;
  TProjectDeviceList List;

 private:
  const char* command_;
  const std::string directory_;
  bool descriptionFailed_ = false;
};

}  // namespace orlimbex
