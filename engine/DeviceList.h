// A list of devices: the master list loaded from the device list file (".cfg"), each polling
// thread's own list, and the work list of thread building. It owns the one connection its
// devices share.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "base/OwningArray.h"
#include "base/StopSignal.h"
#include "engine/Device.h"
#include "transport/ReplyEnd.h"

namespace orlimbex {

class TDeviceFactory;
class TIntercomInterface;
class TLineSettingsTable;
class TQuorvantisConnection;

struct TDeviceRecord {
  std::unique_ptr<TDevice> Device;
  double LastPollTime = 0;   // start of the device's last poll (days)
  uint32_t CycleTime = 0;    // ms between the starts of the two last polls
  uint32_t RequestTime = 0;  // ms the last poll took
};

// The root element's attributes, kept between load and save.
struct TDeviceListHeader {
  bool ThreadOnPort = false;
  bool ErrorMngrDisabled = false;
  int32_t GeneralCommandInterval = 6000;
  bool AutoRunServer = true;
  int32_t CheckServerInterval = 60;
  bool RAPEnabled = false;
  uint16_t RAPPort = 6042;
};

class TDeviceList : public TOwningArray<TDeviceRecord> {
 public:
  // Larger device list files are refused rather than read into memory.
  static constexpr std::uintmax_t kMaxFileSize = 64u * 1024u * 1024u;

  // `factory` makes the devices and names the file's root; `intercom` (may be null) is where
  // PendingCommandIndex looks for the kernel's command.
  TDeviceList(TDeviceFactory& factory, TIntercomInterface* intercom);
  ~TDeviceList() override;

  virtual void AssignDevices(const TDeviceList* source);
  virtual void AddNewDevice();
  virtual bool SaveToFile(const std::string& fileName);
  virtual bool LoadFromFile(const std::string& fileName);
  // A connection for a device with these properties; none here.
  virtual std::unique_ptr<TQuorvantisConnection> CreateConnection(
      const TDevicePropertyList& properties);
  // CreateConnection's connection, watching Stop, ending replies as ReplyEnd says and taking
  // back the echo of each request where LineSettings says the line returns it: what the device
  // procedures open.
  std::unique_ptr<TQuorvantisConnection> NewConnection(const TDevicePropertyList& properties);
  virtual bool FreeConnection(std::unique_ptr<TQuorvantisConnection>& connection);
  virtual bool CloseConnection();

  TDeviceRecord* FindByRoutingAddress(const std::string& prefix, int32_t address) const;
  int32_t PendingCommandIndex() const;

  TDevice* Device(int32_t index) const;

  std::unique_ptr<TQuorvantisConnection> Connection;
  // The stop of the polling thread that owns this list: it ends the waits of every exchange
  // (the devices' pauses and their connection's waits). None outside a thread.
  TStopToken Stop;
  // How the connections this list makes decide that a reply has ended (the settings file's
  // choice, passed on by the polling thread).
  TReplyEnd ReplyEnd = TReplyEnd::Silence;
  // The integrator's per-line settings (the settings file's "port NAME" sections); none: every
  // line with the defaults.
  const TLineSettingsTable* LineSettings = nullptr;
  // Lines found returning the requests sent on them although not set to ("echo=1"), by their
  // line name; each is reported once.
  std::set<std::string> EchoingLines;
  TDeviceListHeader Header;
  // Why the last LoadFromFile answered false, for the integrator's tools; empty after a success.
  std::string LoadFailure;

 protected:
  TDeviceFactory& factory_;
  TIntercomInterface* intercom_;
};

// This driver's list: TCP for "TCP/IP" and "TCP/RTU", the serial port otherwise.
class TProjectDeviceList : public TDeviceList {
 public:
  using TDeviceList::TDeviceList;
  std::unique_ptr<TQuorvantisConnection> CreateConnection(
      const TDevicePropertyList& properties) override;
};

}  // namespace orlimbex
