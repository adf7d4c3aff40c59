/*
 * Gives the Modbus-ASCII master driver its identity and lifetime on top of TDriver. It makes
 * Modbus devices and the project device list, and owns the device description file, which lives
 * from Initialize to Finalize. Initialize runs the base settings first, then creates the
 * description file and puts its pointer in the shared Context, where devices read it. It then
 * loads the ".edd" file beside the settings file if one exists. Finalize clears that pointer
 * before freeing the file, then hands over to the base.
 */
#include "shell/ModbusDriver.h"

#include <filesystem>

#include "base/Cp1251.h"
#include "base/Text.h"
#include "modbus/ModbusDevice.h"
#include "platform/FilePath.h"

namespace orlimbex {

namespace {
// {96D896F9-F655-44BB-9B71-BC7F21298A29}
constexpr uint8_t kModbusDriverClassId[16] = {0xF9, 0x96, 0xD8, 0x96, 0x55, 0xF6, 0xBB, 0x44,
                                              0x9B, 0x71, 0xBC, 0x7F, 0x21, 0x29, 0x8A, 0x29};
}  // namespace

TModbus_Driver::TModbus_Driver() {
  // The base constructor could only make the base's list; this driver's is made here.
  DeviceList = CreateDeviceList(nullptr);
}

// Calls this class's Finalize by name, so Context's pointer is cleared before the description file
// is freed as the driver goes away.
TModbus_Driver::~TModbus_Driver() {
  DeviceList.reset();
  TModbus_Driver::Finalize();
}

// Each device gets the driver's Context, through which it finds the description file; Create runs
// before the device is handed out.
std::unique_ptr<TDevice> TModbus_Driver::CreateDevice() {
  auto device = std::make_unique<TModbus_Device>(&Context);
  device->Create();
  return device;
}

std::unique_ptr<TDeviceList> TModbus_Driver::CreateDeviceList(TIntercomInterface* intercom) {
  return std::make_unique<TProjectDeviceList>(*this, intercom);
}

bool TModbus_Driver::Initialize(const std::string& FileName) {
  bool result = TDriver::Initialize(FileName);
  // A new file object replaces any earlier one on every call, and Context points at it even when
  // no ".edd" file exists.
  DeviceDescriptionFile = std::make_unique<TEDDModbusFile>(Context.DriverErrors);
  DeviceDescriptionFile->AfterCreate();
  Context.DeviceDescriptionFile = DeviceDescriptionFile.get();
  const std::string descriptionFile = ChangeFileExt(FileName, ".edd");
  std::error_code error;
  // The error_code overload keeps a failed existence check from throwing; that case counts as no
  // file, and the base result stands.
  if (std::filesystem::exists(FilePath(descriptionFile), error)) {
    DeviceDescriptionFile->FreeAll();
    result = DeviceDescriptionFile->LoadFromFile(descriptionFile);
  }
  return result;
}

// Context is cleared first, so nothing reading it keeps a pointer to the file being freed.
bool TModbus_Driver::Finalize() {
  Context.DeviceDescriptionFile = nullptr;
  DeviceDescriptionFile.reset();
  return TDriver::Finalize();
}

void TModbus_Driver::GetDriverInfo(TDriverInfo& Info) {
  FillDriverInfo(Info, kModbusDriverClassId, "Driver Modicon Modbus-ASCII. Version 1.0");
}

std::string TModbus_Driver::GetProjectName() {
  return "Orlimbex";
}

std::string TModbus_Driver::GetShortName() {
  return "Varnuxel";
}

std::string TModbus_Driver::GetPropertiesCaption() {
  // Converted from the UTF-8 literal to CP1251 once, on the first call; later calls return the
  // cached copy.
  static const std::string caption = Cp1251FromUtf8("Свойства драйвера MODBUS ASCII...");
  return caption;
}

std::string TModbus_Driver::GetAboutText() {
  static const std::string about = Cp1251FromUtf8(
      "\r\n"
      "Драйвер обмена данными по протоколу MODBUS-ASCII (Master).\r\n"
      "\r\n"
      "Версия 1.0");
  return about;
}

std::string TModbus_Driver::GetDisplayName() {
  static const std::string name = Cp1251FromUtf8("Драйвер Modicon MODBUS-ASCII");
  return name;
}

}  // namespace orlimbex
