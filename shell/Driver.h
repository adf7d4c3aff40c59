// The abstract driver: who a driver is (identity texts, information record), the
// process-wide debugging settings, and the factories through which the engine gets a concrete
// driver's device, device list and thread list classes. It owns the master device list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/DeviceFactory.h"
#include "engine/DeviceList.h"
#include "engine/DriverContext.h"
#include "shell/DriverInfo.h"
#include "transport/LineSettings.h"

namespace orlimbex {

class TThreadsList;

class TDriver : public TDeviceFactory {
 public:
  TDriver();
  // Frees the master list (and every device in it) first, then Finalize.
  ~TDriver() override;
  TDriver(const TDriver&) = delete;
  TDriver& operator=(const TDriver&) = delete;

  virtual bool SaveDeviceList(const std::string& FileName);
  virtual bool LoadDeviceList(const std::string& FileName);

  virtual void ReservedHook1() {}
  virtual void ReservedHook2() {}
  virtual void ReservedHook3() {}
  virtual void GetDriverInfo(TDriverInfo& Info);

  // Identity texts, code page 1251.
  virtual std::string GetProjectName();
  std::string GetShortName() override;
  virtual std::string GetPropertiesCaption();
  virtual std::string GetAboutText();
  virtual std::string GetDisplayName();

  bool SupportsRemoteAccess() override { return false; }
  bool IgnoresCommandAddress() override { return false; }

  // Factories: a plain engine device, list and thread list here.
  std::unique_ptr<TDevice> CreateDevice() override;
  std::unique_ptr<TDeviceList> CreateDeviceList(TIntercomInterface* intercom) override;
  virtual std::unique_ptr<TThreadsList> CreateThreadsList();

  // Reads section "debugger", the reply end of section "server" ("reply_end") and the per-line
  // sections ("port NAME") of the settings file next to FileName (its extension changed to ".ini").
  // Never fails: a missing file or key keeps the default.
  virtual bool Initialize(const std::string& FileName);
  virtual bool Finalize() { return true; }
  virtual bool ReservedQuery() { return false; }
  virtual bool ReservedCommand(int32_t /*Code*/, const std::string& /*Text*/) { return false; }

  // Process-wide debugging settings, filled by Initialize (and copied into Context).
  bool ImitatorMode = false;     // imitate devices instead of exchanging frames
  int32_t GlobalRate = -1;       // imitator: poll interval for every device when 0 or more
  bool StateChangeMode = false;  // imitator variant
  // How replies end: at silence (the default) or, as the integrator may choose, at CR LF.
  TReplyEnd ReplyEnd = TReplyEnd::Silence;
  // The integrator's per-line settings ("port NAME" sections).
  TLineSettingsTable LineSettings;

  // The process-wide objects the devices use; start-up fills in the kernel link and the rest.
  TDriverContext Context;
  // The master device list, loaded from the device list file.
  std::unique_ptr<TDeviceList> DeviceList;

 protected:
  // Zero-fills the record and writes the fields that every driver fills the same way.
  static void FillDriverInfo(TDriverInfo& Info, const uint8_t (&ClassId)[16],
                             const std::string& Description);
};

}  // namespace orlimbex
