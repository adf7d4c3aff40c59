// A device engine without hardware: a scripted line that records what is written and plays
// back the replies a test gives, a protocol whose frames are plain words, and a factory whose
// device lists open only such lines. For the device and polling-thread tests.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Cp1251.h"
#include "engine/Device.h"
#include "engine/DeviceFactory.h"
#include "engine/DeviceList.h"
#include "kernel/DriverErrorClass.h"
#include "transport/QuorvantisConnection.h"

namespace orlimbex::test {

// The far side of a scripted line: what the device wrote and what it will get back.
struct Line {
  std::deque<std::string> replies;  // an empty reply means nothing arrives
  std::vector<std::string> writes;
  bool openSucceeds = true;
  bool closeAfterCycle = true;
  bool settingsChanged = false;
  int opens = 0;
  int closes = 0;
  int objects = 0;
};

class ScriptedConnection : public TQuorvantisConnection {
 public:
  ScriptedConnection(const TDevicePropertyList& properties, Line& line)
      : TQuorvantisConnection(properties), line_(line) {
    ++line_.objects;
  }
  bool SettingsChanged(const TDevicePropertyList&) override { return line_.settingsChanged; }
  bool CloseAfterCycle() const override { return line_.closeAfterCycle; }
  bool CheckPing(TTerminalDataClass*) override { return true; }
  bool Open(TTerminalDataClass*) override {
    ++line_.opens;
    open_ = line_.openSucceeds;
    return open_;
  }
  bool Close(TTerminalDataClass*) override {
    if (open_) ++line_.closes;
    open_ = false;
    return true;
  }
  int32_t Read(int32_t, std::string& data, TTerminalDataClass*) override {
    data.clear();
    if (!open_ || line_.replies.empty()) return 0;
    data = line_.replies.front();
    line_.replies.pop_front();
    return static_cast<int32_t>(data.size());
  }
  int32_t Write(std::string_view data, TTerminalDataClass*) override {
    if (!open_) return 0;
    line_.writes.emplace_back(data);
    return static_cast<int32_t>(data.size());
  }
  bool IsOpen() const override { return open_; }

 private:
  Line& line_;
  bool open_ = false;
};

// A protocol of its own: request i is "R<i>", its good reply "OK<i>"; command step s is
// "C<s>", acknowledged by "ACK".
class ScriptedDevice : public TDevice {
 public:
  using TDevice::TDevice;
  int32_t requests = 2;
  int32_t commandSteps = 2;
  bool refuseCommand = false;
  // Runs while a reply is checked, or a command step built: in the middle of an exchange.
  std::function<void()> duringExchange;

  void BuildReadRequest(TQuorvantisConnection&, int32_t index, bool& expectReply,
                        TTerminalDataClass*, std::string& frame) override {
    expectReply = true;
    frame = index < requests ? "R" + std::to_string(index) : "";
  }
  int32_t CheckReadReply(TQuorvantisConnection&, int32_t index, const std::string& reply,
                         TReceiveVariables& receiver, TTerminalDataClass*) override {
    if (duringExchange) duringExchange();
    if (reply != "OK" + std::to_string(index)) return -12;
    AddValue(receiver, RoutingPrefix, DeviceAddress, static_cast<float>(index), "", index);
    return 0;
  }
  void BuildCommandRequest(TQuorvantisConnection&, int32_t step, const TCommandRecord&,
                           TReceiveVariables&, bool& expectReply, TTerminalDataClass*,
                           std::string& frame) override {
    if (duringExchange) duringExchange();
    expectReply = true;
    CommandRefused = refuseCommand;
    frame = !refuseCommand && step < commandSteps ? "C" + std::to_string(step) : "";
  }
  int32_t CheckCommandReply(TQuorvantisConnection&, int32_t, const TCommandRecord&,
                            const std::string& reply, TReceiveVariables&,
                            TTerminalDataClass*) override {
    return reply == "ACK" ? 0 : -11;
  }
};

class ScriptedList : public TDeviceList {
 public:
  ScriptedList(TDeviceFactory& factory, Line& line) : TDeviceList(factory, nullptr), line_(line) {}
  std::unique_ptr<TQuorvantisConnection> CreateConnection(
      const TDevicePropertyList& properties) override {
    return std::make_unique<ScriptedConnection>(properties, line_);
  }

 private:
  Line& line_;
};

class ScriptedFactory : public TDeviceFactory {
 public:
  std::unique_ptr<TDevice> CreateDevice() override {
    auto device = std::make_unique<ScriptedDevice>(nullptr);
    device->Create();
    return device;
  }
  std::string GetShortName() override { return "Varnuxel"; }
  bool SupportsRemoteAccess() override { return false; }
  bool IgnoresCommandAddress() override { return false; }
  // A polling thread's own list talks over `line` when one is given.
  std::unique_ptr<TDeviceList> CreateDeviceList(TIntercomInterface* intercom) override {
    if (line == nullptr) return TDeviceFactory::CreateDeviceList(intercom);
    return std::make_unique<ScriptedList>(*this, *line);
  }

  Line* line = nullptr;
};

class RecordingReporter : public TDriverErrorClass {
 public:
  void ReportText(int32_t code, const std::string& text) override {
    reports.push_back(std::to_string(code) + " " + Utf8FromCp1251(text));
  }
  std::vector<std::string> reports;
};

}  // namespace orlimbex::test
