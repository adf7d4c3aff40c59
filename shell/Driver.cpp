/*
 * Gives the abstract driver its identity, settings and factories. The constructor builds the
 * master device list through this class's own factory, with no intercom. Initialize reads the
 * settings file and copies every debugging setting into Context, where devices made by
 * CreateDevice find them through the pointer they hold. The identity texts are converted to code
 * page 1251 once and kept in function statics.
 */
#include "shell/Driver.h"

#include <algorithm>
#include <cstring>

#include "base/Cp1251.h"
#include "base/Text.h"
#include "engine/ThreadsList.h"
#include "platform/PrivateProfile.h"

namespace orlimbex {

namespace {
// {489BBA19-C58F-46EB-A359-9B38625F37C2}
constexpr uint8_t kAbstractDriverClassId[16] = {0x19, 0xBA, 0x9B, 0x48, 0x8F, 0xC5, 0xEB, 0x46,
                                                0xA3, 0x59, 0x9B, 0x38, 0x62, 0x5F, 0x37, 0xC2};
}  // namespace

TDriver::TDriver() : DeviceList(TDriver::CreateDeviceList(nullptr)) {
  // Called during construction, this reaches TDriver's own version, so the value stored here is
  // false.
  Context.IgnoresCommandAddress = IgnoresCommandAddress();
}

TDriver::~TDriver() {
  DeviceList.reset();
  // Only this class's Finalize is reachable from here; a concrete driver finalizes its own
  // objects in its destructor.
  TDriver::Finalize();
}

bool TDriver::SaveDeviceList(const std::string& FileName) {
  return DeviceList->SaveToFile(FileName);
}

bool TDriver::LoadDeviceList(const std::string& FileName) {
  return DeviceList->LoadFromFile(FileName);
}

std::unique_ptr<TDevice> TDriver::CreateDevice() {
  // Each device holds a pointer to the shared context, so it sees whatever Initialize copies
  // there, even after the device was made.
  auto device = std::make_unique<TDevice>(&Context);
  device->Create();
  return device;
}

std::unique_ptr<TDeviceList> TDriver::CreateDeviceList(TIntercomInterface* intercom) {
  return std::make_unique<TDeviceList>(*this, intercom);
}

std::unique_ptr<TThreadsList> TDriver::CreateThreadsList() {
  TDriverInfo info;
  GetDriverInfo(info);
  // FillDriverInfo leaves Description NUL-terminated, so this string ends at its first NUL.
  return std::make_unique<TThreadsList>(*this, Context, std::string(info.Description));
}

void TDriver::FillDriverInfo(TDriverInfo& Info, const uint8_t (&ClassId)[16],
                             const std::string& Description) {
  std::memset(&Info, 0, sizeof Info);
  std::memcpy(Info.ClassId, ClassId, sizeof Info.ClassId);
  // One byte is kept for the terminator the memset left: a 130-byte description keeps only its
  // first 100 bytes.
  const std::size_t length = std::min(Description.size(), sizeof Info.Description - 1);
  std::memcpy(Info.Description, Description.data(), length);
  std::memset(Info.ReservedFF, 0xFF, sizeof Info.ReservedFF);
  Info.ParamA = 100;
  Info.ParamB = 100;
  // ExtraText stays empty.
}

void TDriver::GetDriverInfo(TDriverInfo& Info) {
  static const std::string description = Cp1251FromUtf8("Abstract device driver. Версия 1.0");
  FillDriverInfo(Info, kAbstractDriverClassId, description);
}

std::string TDriver::GetProjectName() {
  return "rfc_1006_v3";
}

std::string TDriver::GetShortName() {
  return "KVELTA";
}

std::string TDriver::GetPropertiesCaption() {
  static const std::string caption = Cp1251FromUtf8("Свойства драйвера...");
  return caption;
}

std::string TDriver::GetAboutText() {
  static const std::string about = Cp1251FromUtf8(
      "\r\n"
      "Абстрактный драйвер обмена данными с периферийными устройствами по алгоритму "
      "SEND/RECEIVE (Master).\r\n"
      "\r\n"
      "Версия 1.0 Сборка 20012011");
  return about;
}

std::string TDriver::GetDisplayName() {
  return "Abstract device driver";
}

bool TDriver::Initialize(const std::string& FileName) {
  const TPrivateProfile settings(ChangeFileExt(FileName, ".ini"));
  ImitatorMode = settings.ReadBool("debugger", "imitator", ImitatorMode);
  // Unlike the two flags, the rate does not keep its current value: a missing key resets it to -1
  // on every call.
  GlobalRate = settings.ReadInteger("debugger", "rate", -1);
  StateChangeMode = settings.ReadBool("debugger", "state_change", StateChangeMode);
  ReplyEnd = ReplyEndFromSetting(settings.ReadString(kReplyEndSection, kReplyEndKey, ""));
  Context.ImitatorMode = ImitatorMode;
  Context.GlobalRate = GlobalRate;
  Context.StateChangeMode = StateChangeMode;
  Context.ReplyEnd = ReplyEnd;
  LineSettings = TLineSettingsTable(settings);
  // Context keeps the address of this member, filled just above, so the pointer stays valid while
  // the driver lives.
  Context.LineSettings = &LineSettings;
  return true;
}

}  // namespace orlimbex
