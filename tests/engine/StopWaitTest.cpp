// A running polling thread told to end leaves a command's sleep after its write at once, on its
// own terminate request alone (the driver's stop signal is not raised): stopping the threads
// waits only a few seconds for each before giving up on it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/DeviceThread.h"
#include "engine/EngineState.h"
#include "kernel/CommandRecord.h"
#include "tests/support/ScriptedDevice.h"

namespace orlimbex {
namespace {

using test::Line;
using test::RecordingReporter;
using test::ScriptedDevice;
using test::ScriptedFactory;

constexpr uint32_t kLongSleepMs = 60000;
// Generous: a woken wait ends within milliseconds, even on a busy machine.
constexpr auto kEndBound = std::chrono::seconds(10);
constexpr auto kStartBound = std::chrono::seconds(20);
// Lets the command that has said it is about to sleep get into its wait.
constexpr auto kSettle = std::chrono::milliseconds(100);

// What the sleeping command tells the test.
struct TSleepProbe {
  std::atomic<bool> sleeping{false};
  std::atomic<bool> woke{false};
  std::atomic<bool> sleptInFull{false};
};

// Sleeps after an acknowledged write as the Modbus device does after a command action with a
// sleep: on its connection's stop token.
class SleepingDevice : public ScriptedDevice {
 public:
  explicit SleepingDevice(TSleepProbe& probe) : ScriptedDevice(nullptr), probe_(probe) {}
  int32_t CheckCommandReply(TQuorvantisConnection& connection, int32_t, const TCommandRecord&,
                            const std::string& reply, TReceiveVariables&,
                            TTerminalDataClass*) override {
    if (reply != "ACK") return -11;
    probe_.sleeping = true;
    probe_.sleptInFull = connection.StopToken().Sleep(kLongSleepMs);
    probe_.woke = true;
    return 0;
  }

 private:
  TSleepProbe& probe_;
};

class SleepingFactory : public ScriptedFactory {
 public:
  explicit SleepingFactory(TSleepProbe& probe) : probe_(probe) {}
  std::unique_ptr<TDevice> CreateDevice() override {
    auto device = std::make_unique<SleepingDevice>(probe_);
    device->Create();
    device->commandSteps = 1;
    return device;
  }

 private:
  TSleepProbe& probe_;
};

// Waits up to `bound` for `flag`; whether it was set.
bool WaitFor(const std::atomic<bool>& flag, std::chrono::seconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!flag && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag;
}

TEST(StopWaitTest, TerminatingAThreadEndsItsCommandsSleepAfterTheWrite) {
  TSleepProbe probe;
  Line line;
  line.replies = {"ACK"};
  SleepingFactory factory(probe);
  factory.line = &line;
  TEngineState engine;
  RecordingReporter reporter;
  TDriverContext context;
  context.Engine = &engine;
  context.DriverErrors = &reporter;

  TDeviceList master{factory, nullptr};
  master.AddNewDevice();
  TDevice& device = *master.Device(0);
  device.Properties->SetValue("RoutingPrefix", "P", kPropertyKindText);
  device.Properties->SetValue("DeviceAddress", "1", kPropertyKindInteger);
  device.Properties->SetValue("ReqwestInterval", "3600000", kPropertyKindInteger);
  device.Properties->SetValue("Enabled", "TRUE", kPropertyKindBoolean);
  device.ApplyProperties();

  auto thread = std::make_unique<TDeviceThread>(&master, false, factory, context);
  auto* command = new TCommandRecord{};
  command->SetDomain("P");
  command->SetDevice(1);
  thread->Commands.Insert(command);
  thread->Start();
  ASSERT_TRUE(WaitFor(probe.sleeping, kStartBound)) << "the command never reached its sleep";
  std::this_thread::sleep_for(kSettle);

  thread->Terminate();
  EXPECT_TRUE(WaitFor(probe.woke, kEndBound));
  EXPECT_FALSE(probe.sleptInFull);
  EXPECT_FALSE(engine.ServerStopping.Raised());
  thread.reset();  // joins the thread: at once when its sleep has ended
  EXPECT_EQ(line.writes, (std::vector<std::string>{"C0"}));
}

}  // namespace
}  // namespace orlimbex
