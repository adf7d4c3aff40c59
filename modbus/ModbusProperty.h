// The property list of a Modbus device: the common properties with Modbus defaults, the
// network settings moved behind the connection choice, and the connection type and the
// device description ("request type") the device polls by.
#pragma once

#include <string>
#include <vector>

#include "description/DevicePropertyList.h"

namespace orlimbex {

class TEDDV3File;

class TModbus_Property : public TDevicePropertyList {
 public:
  // `descriptions` supplies the RequestType edit list and is not owned; it may be null (the
  // list is then empty) and must outlive this object otherwise. As for every property list,
  // the owner calls SetDefaults after construction.
  explicit TModbus_Property(const TEDDV3File* descriptions = nullptr);

  // The common properties followed by TypeOfConnection, DeviceIPAddress, IPPort, RequestType.
  void SetDefaults() override;
  // DeviceIPAddress keeps the common (empty) default; only SetDefaults writes "127.0.0.1".
  std::string GetDefault(const std::string& name) const override;
  bool GetEditInfo(const std::string& name, std::vector<std::string>* list, uint8_t& kind,
                   int32_t& minimum, int32_t& maximum) const override;
  std::string ValueFromList(const std::string& name, const std::vector<std::string>* list,
                            int32_t index) const override;
  std::string ValueToDisplay(const std::string& name, const std::string& value) const override;
  // The Modbus texts need the name in its exact letter case; other spellings get the common
  // texts. RequestType has a caption but no hint.
  bool GetCaption(const std::string& name, std::string& caption) const override;
  bool GetHint(const std::string& name, std::string& hint) const override;

 private:
  const TEDDV3File* Descriptions;
};

}  // namespace orlimbex
