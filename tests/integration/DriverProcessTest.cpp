// The driver program as the kernel meets it: a copy of build/bin/Orlimbex with its own files in a
// fresh folder, kernelsim as the kernel, devsim or a pymodbus slave as the devices. The driver
// only ever opens the one kernel memory name, so these tests run one at a time and never beside
// a running kernel; they skip rather than disturb one.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/Cp1251.h"
#include "kernel/SharedBlock.h"
#include "kernel/SharedLayout.h"
#include "platform/Clock.h"
#include "platform/SharedMemory.h"
#include "platform/WindowHandle.h"
#include "tests/support/DevSimProcess.h"
#include "tests/support/ForeignKernel.h"
#include "tests/support/Pymodbus.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WaitFor.h"
#include "tools/kernelside/KernelSegment.h"

namespace orlimbex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::BinaryDir;
using test::Program;
using test::TChildProcess;
using test::TDevSimProcess;
using test::TTempDirectory;

constexpr const char* kSegmentName = "Orlimbex.dat";
constexpr const char* kTagDatabaseName = "Zentrivo.tags";
using test::kDeadline;
using test::WaitFor;
constexpr double kMinuteInDays = 1.0 / 24 / 60;

// Holding registers 0 and 1 (the second doubled on the way), and a command that writes
// register 10 and then holds the exchange long enough for the "taken" state to be seen.
const char kDescription[] =
    "<EDDV3_Quorvantis>\r\n"
    " <device name=\"pump\">\r\n"
    "  <requestlist>\r\n"
    "   <request name=\"holding\" address=\"0\" size=\"2\" function=\"3\">\r\n"
    "    <datablock>\r\n"
    "     <item type=\"word\" proc=\"value\" qvaddress=\"0\"/>\r\n"
    "     <item type=\"word\" proc=\"value\" qvaddress=\"1\" expression=\"%VALUE%*2\"/>\r\n"
    "    </datablock>\r\n"
    "   </request>\r\n"
    "  </requestlist>\r\n"
    "  <commands>\r\n"
    "   <command type=\"word\" qvaddress=\"50\">\r\n"
    "    <action address=\"10\" function=\"6\" sleep=\"1500\"/>\r\n"
    "   </command>\r\n"
    "  </commands>\r\n"
    " </device>\r\n"
    "</EDDV3_Quorvantis>\r\n";

// The same device, whose command then holds the exchange for a minute: far longer than a stop
// may take.
std::string LongCommandSleepDescription() {
  std::string text = kDescription;
  const std::string sleep = "sleep=\"1500\"";
  text.replace(text.find(sleep), sleep.size(), "sleep=\"60000\"");
  return text;
}

std::string TagList(int unit) {
  const std::string device = "PLANT:DEVICE=" + std::to_string(unit) + ";ADDRESS=";
  return "name,address,lower,upper,divisor,discrete,kind\n"
         "Pump.Speed," +
         device + "0,0,100000,0,0,0\n" + "Pump.Level," + device + "1,0,100000,0,0,0\n" +
         "Pump.Setpoint," + device + "50,0,100000,0,0,1\n";
}

// One TCP device, or none when there is nothing to poll.
std::string DeviceList(std::optional<int> port, int unit) {
  std::string text =
      "<Varnuxel ThreadOnPort=\"False\" ErrorMngrDisabled=\"True\" "
      "GeneralCommandInterval=\"6000\" AutoRunServer=\"False\" CheckServerInterval=\"60\" >\r\n";
  if (port) {
    text += "   <device>\r\n      <session DeviceName=\"Pump\" DeviceAddress=\"" +
            std::to_string(unit) +
            "\" RoutingPrefix=\"PLANT\" TypeOfConnection=\"TCP/IP\" "
            "DeviceIPAddress=\"127.0.0.1\" IPPort=\"" +
            std::to_string(*port) +
            "\" ICMPOnConnect=\"FALSE\" ReqwestInterval=\"100\" TimeOut=\"1000\" "
            "RetryCount=\"3\" Enabled=\"TRUE\" RequestType=\"pump\" VarConnectStateName=\"\" "
            "CommandStateName=\"\" VarBlockCommand=\"\" RS232Port=\"TCP\" />\r\n"
            "   </device>\r\n";
  }
  return text + "</Varnuxel>\r\n";
}

// Two units on one serial line: Pump (unit 1) answers, Mute (unit 2) carries writes out but
// never answers. Each has a command-state tag.
std::string SerialDeviceList(const std::string& port) {
  std::string text =
      "<Varnuxel ThreadOnPort=\"False\" ErrorMngrDisabled=\"True\" "
      "GeneralCommandInterval=\"6000\" AutoRunServer=\"False\" CheckServerInterval=\"60\" >\r\n";
  for (const auto& [name, unit] : {std::pair<std::string, int>{"Pump", 1}, {"Mute", 2}}) {
    text += "   <device>\r\n      <session DeviceName=\"" + name + "\" DeviceAddress=\"" +
            std::to_string(unit) +
            "\" RoutingPrefix=\"PLANT\" TypeOfConnection=\"RS232\" RS232Port=\"" + port +
            "\" RS232BaudRate=\"19200\" ICMPOnConnect=\"FALSE\" ReqwestInterval=\"100\" "
            "TimeOut=\"500\" RetryCount=\"3\" Enabled=\"TRUE\" RequestType=\"pump\" "
            "VarConnectStateName=\"\" CommandStateName=\"" +
            name + "Ack\" VarBlockCommand=\"\" />\r\n   </device>\r\n";
  }
  return text + "</Varnuxel>\r\n";
}

std::string SerialTagList() {
  return TagList(1) + "Mute.Setpoint,PLANT:DEVICE=2;ADDRESS=50,0,100000,0,0,1\n";
}

std::string Describe(const TServerEntry& entry) {
  return "entry 0: process " + std::to_string(entry.ProcessId) + ", window " +
         std::to_string(entry.WindowHandle) + ", run flag " + std::to_string(entry.RunFlag) +
         ", counter " + std::to_string(entry.Counter);
}

// A process id that named a process of ours a moment ago and names none now.
uint32_t DeadProcessId() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return static_cast<uint32_t>(child);
}

uint32_t DeadWindowHandle() {
  uint32_t handle = 0x7FFFFF00;
  while (IsWindow(handle))
    ++handle;
  return handle;
}

struct TQuietRun {
  int ExitCode = -1;
  std::string Output;  // stdout and stderr together
};

class DriverProcessTest : public ::testing::Test {
 protected:
  // The driver must find its headless platform by itself, as it does when run as a service.
  static void SetUpTestSuite() {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
  }

  void SetUp() override {
    const std::string busy = test::ForeignKernel(kSegmentName);
    if (!busy.empty()) GTEST_SKIP() << busy;
    ASSERT_FALSE(folder_.Path().empty());
  }

  void TearDown() override {
    // Every driver ends the kernel's way, and cleanly (a sanitized one also without leaks); one
    // that does not listen is ended by its pid when its object goes.
    if (segment_) segment_->SetRunFlag(0, 0);
    for (auto& driver : drivers_)
      EXPECT_EQ(driver->Wait(kDeadline), 0) << "driver " << driver->Pid() << " did not end cleanly";
    drivers_.clear();
    raw_.reset();
    segment_.reset();
    if (kernel_) {
      kernel_->Signal(SIGTERM);
      // kernelsim removes what it created when it ends normally; otherwise this test does, unless
      // another kernel has taken the names meanwhile.
      const bool cleanedUp = kernel_->Wait() == 0;
      kernel_.reset();
      if (!cleanedUp && test::ForeignKernel(kSegmentName).empty())
        TSharedMemory::Remove(kTagDatabaseName);
    }
    devices_.reset();
  }

  std::string DriverPath() const { return folder_.Path() + "/Orlimbex"; }

  // The driver's copy and the files it looks for next to itself.
  void LayOut(std::optional<int> port, int unit = 1, bool withDeviceList = true,
              const std::string& description = kDescription) {
    namespace fs = std::filesystem;
    for (const char* file : {"Orlimbex", "libZentrivo.so"}) {
      std::error_code error;
      fs::copy_file(fs::path(BinaryDir()) / file, fs::path(folder_.Path()) / file, error);
      ASSERT_FALSE(error) << file << ": " << error.message();
    }
    if (withDeviceList) folder_.Write("Orlimbex.cfg", DeviceList(port, unit));
    folder_.Write("Orlimbex.edd", description);
    folder_.Write("Orlimbex.ini", "[server]\r\ndelay_on_start=0\r\n");
  }

  void StartDevSim(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--tcp", "127.0.0.1:0"});
    devices_ = std::make_unique<TDevSimProcess>(arguments);
    ASSERT_NE(devices_->Port(), 0) << "devsim said: " << devices_->FirstLine();
  }

  void StartKernel(int unit = 1) { StartKernelWith(TagList(unit)); }

  void StartKernelWith(const std::string& tagList) {
    const std::string tags = folder_.Write("tags.csv", tagList);
    kernel_ = std::make_unique<TChildProcess>(
        std::vector<std::string>{Program("kernelsim"), "run", "--tags", tags});
    const std::string firstLine = kernel_->NextLine();
    ASSERT_EQ(firstLine.rfind("kernelsim: /Orlimbex.dat,", 0), 0u)
        << "kernelsim said '" << firstLine << "' (see its stderr above)";
    segment_ = TKernelSegment::Open(kSegmentName);
    raw_ = TSharedMemory::OpenExisting(kSegmentName);
    ASSERT_TRUE(segment_ && raw_);
    const auto lines = std::count(tagList.begin(), tagList.end(), '\n');
    ASSERT_EQ(segment_->VariableCount(), lines - 1);
  }

  TChildProcess& StartDriver() {
    drivers_.push_back(std::make_unique<TChildProcess>(std::vector<std::string>{DriverPath()}));
    return *drivers_.back();
  }

  TServerEntry Entry() const { return segment_->ServerEntry(0); }

  // devsim's two units of SerialDeviceList on a pseudo-terminal, the driver's files for them.
  void LayOutSerialLine(const std::vector<std::string>& lineOptions, const std::string& settings) {
    const std::string line = folder_.Path() + "/line";
    std::vector<std::string> arguments = {"--pty", line, "--dump"};
    arguments.insert(arguments.end(), lineOptions.begin(), lineOptions.end());
    for (const char* unit : {"--unit", "1", "--set", "holding:0=1234", "--set", "holding:1=21",
                             "--unit", "2", "--silent"})
      arguments.push_back(unit);
    devices_ = std::make_unique<TDevSimProcess>(arguments);
    ASSERT_EQ(devices_->FirstLine().rfind("pty " + line, 0), 0u)
        << "devsim said: " << devices_->FirstLine();
    ASSERT_NO_FATAL_FAILURE(LayOut(std::nullopt));
    folder_.Write("Orlimbex.cfg", SerialDeviceList(line));
    folder_.Write("Orlimbex.ini", "[server]\r\ndelay_on_start=0\r\n" + settings);
  }

  // The reports in the kernel's error list whose text holds `part` (UTF-8).
  std::vector<TKernelError> ErrorsWith(const std::string& part) const {
    std::vector<TKernelError> found;
    for (const TKernelError& error : segment_->Errors()) {
      if (Utf8FromCp1251(error.Message).find(part) != std::string::npos) found.push_back(error);
    }
    return found;
  }

  std::optional<int32_t> DynamicVariable(const std::string& name) const {
    for (const TKernelDynamicVariable& variable : segment_->DynamicVariables()) {
      if (variable.Name == name) return variable.Value;
    }
    return std::nullopt;
  }

  // kernelsim's write of a tag; its second line says how the batch ended.
  std::string WriteTag(const std::string& tag, const std::string& value) const {
    TChildProcess write({Program("kernelsim"), "write", tag, value});
    EXPECT_EQ(write.Wait(kDeadline), 0) << tag;
    write.NextLine();
    return write.NextLine();
  }

  bool Registered(const TChildProcess& driver) const {
    const TServerEntry entry = Entry();
    return entry.ProcessId == static_cast<uint32_t>(driver.Pid()) && entry.WindowHandle != 0 &&
           entry.RunFlag == 1;
  }

  void WaitForRegistration(const TChildProcess& driver) const {
    ASSERT_TRUE(WaitFor([&] { return Registered(driver); }))
        << "driver " << driver.Pid() << " did not register; " << Describe(Entry());
  }

  // A driver start that is expected to end at once: its exit code and everything it printed.
  TQuietRun RunQuietly() const {
    const std::string output = folder_.Path() + "/output.txt";
    TChildProcess driver({"/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>&1", DriverPath(), output});
    TQuietRun run;
    run.ExitCode = driver.Wait(10s);
    std::ifstream file(output, std::ios::binary);
    run.Output.assign(std::istreambuf_iterator<char>(file), {});
    return run;
  }

  TSharedBlock Whole() const { return TSharedBlock(raw_->Data(), raw_->Size()); }

  TSharedBlock EntryBlock() const {
    using namespace layout::server;
    return Whole().Sub(kOffset + kEntriesStart, kEntrySize);
  }

  void ExpectValues(float speed, float level) const {
    const int32_t speedTag = segment_->FindVariable("Pump.Speed");
    const int32_t levelTag = segment_->FindVariable("Pump.Level");
    const bool arrived = WaitFor([&] {
      return segment_->Variable(speedTag).Value == speed &&
             segment_->Variable(levelTag).Value == level;
    });
    EXPECT_TRUE(arrived) << "Pump.Speed " << segment_->Variable(speedTag).Value << ", Pump.Level "
                         << segment_->Variable(levelTag).Value;
  }

  TTempDirectory folder_{"orlimbex-process"};
  std::unique_ptr<TDevSimProcess> devices_;
  std::unique_ptr<TChildProcess> kernel_;
  std::unique_ptr<TKernelSegment> segment_;
  std::unique_ptr<TSharedMemory> raw_;
  std::vector<std::unique_ptr<TChildProcess>> drivers_;
};

TEST_F(DriverProcessTest, RegistersBeatsAndDeliversValuesWithTheirTimes) {
  ASSERT_NO_FATAL_FAILURE(StartDevSim({"--set", "holding:0=1234", "--set", "holding:1=21"}));
  ASSERT_NO_FATAL_FAILURE(LayOut(devices_->Port()));
  ASSERT_NO_FATAL_FAILURE(StartKernel());
  const double started = NowAsDays();
  TChildProcess& driver = StartDriver();
  ASSERT_NO_FATAL_FAILURE(WaitForRegistration(driver));
  EXPECT_TRUE(IsWindow(Entry().WindowHandle)) << Describe(Entry());

  ExpectValues(1234, 42);
  for (const char* name : {"Pump.Speed", "Pump.Level"}) {
    const double time = segment_->Variable(segment_->FindVariable(name)).Time;
    EXPECT_GT(time, started - kMinuteInDays) << name;
    EXPECT_LT(time, NowAsDays() + kMinuteInDays) << name;
  }

  const int32_t counter = Entry().Counter;
  EXPECT_TRUE(WaitFor([&] { return Entry().Counter >= counter + 2; })) << Describe(Entry());
  // The tag library and the driver's own data came up. Headless there is no tray, which the
  // driver reports (-16) before showing its window instead; that one is expected.
  for (const TKernelError& error : segment_->Errors())
    EXPECT_EQ(error.Code, -16) << "reported: " << Utf8FromCp1251(error.Message);
}

// Replies ending at their CR LF, chosen in the settings file: the same values arrive, also from
// a device whose replies come in two pieces (the read falls back to the gathering window and
// the re-read joins them).
TEST_F(DriverProcessTest, FrameReplyEndDeliversTheSameValues) {
  ASSERT_NO_FATAL_FAILURE(
      StartDevSim({"--set", "holding:0=4321", "--set", "holding:1=7", "--split", "5"}));
  ASSERT_NO_FATAL_FAILURE(LayOut(devices_->Port()));
  folder_.Write("Orlimbex.ini", "[server]\r\ndelay_on_start=0\r\nreply_end=frame\r\n");
  ASSERT_NO_FATAL_FAILURE(StartKernel());
  TChildProcess& driver = StartDriver();
  ASSERT_NO_FATAL_FAILURE(WaitForRegistration(driver));
  ExpectValues(4321, 14);
}

TEST_F(DriverProcessTest, KernelCommandIsTakenWrittenAndDone) {
  ASSERT_NO_FATAL_FAILURE(StartDevSim({"--dump"}));
  ASSERT_NO_FATAL_FAILURE(LayOut(devices_->Port()));
  ASSERT_NO_FATAL_FAILURE(StartKernel());
  ASSERT_NO_FATAL_FAILURE(WaitForRegistration(StartDriver()));

  TChildProcess write({Program("kernelsim"), "write", "Pump.Setpoint", "321"});
  EXPECT_TRUE(WaitFor([&] { return segment_->CommandState() == layout::commands::kTaken; }))
      << DescribeCommandState(segment_->CommandState());
  EXPECT_EQ(write.Wait(kDeadline), 0);
  EXPECT_EQ(write.NextLine(), "posted Pump.Setpoint = 321 for PLANT device 1 address 50");
  EXPECT_EQ(write.NextLine(), "state 3 (done)");
  EXPECT_EQ(devices_->NextLine(), "write unit 1 function 6 address 10 values 321");
}

TEST_F(DriverProcessTest, ClearedRunFlagEndsTheDriverAndItsRegistration) {
  ASSERT_NO_FATAL_FAILURE(StartDevSim({"--set", "holding:0=7"}));
  ASSERT_NO_FATAL_FAILURE(LayOut(devices_->Port()));
  ASSERT_NO_FATAL_FAILURE(StartKernel());
  TChildProcess& driver = StartDriver();
  ASSERT_NO_FATAL_FAILURE(WaitForRegistration(driver));
  ExpectValues(7, 0);  // the polling threads run, so stopping has something to stop
  const uint32_t window = Entry().WindowHandle;

  TChildProcess stop({Program("kernelsim"), "stop"});
  EXPECT_EQ(stop.Wait(), 0);
  EXPECT_EQ(driver.Wait(kDeadline), 0);
  const TServerEntry entry = Entry();
  EXPECT_EQ(entry.ProcessId, 0u) << Describe(entry);
  EXPECT_EQ(entry.WindowHandle, 0u) << Describe(entry);
  EXPECT_EQ(entry.RunFlag, 0) << Describe(entry);
  EXPECT_FALSE(IsWindow(window));
}

TEST_F(DriverProcessTest, StopDuringALongCommandSleepEndsTheDriverWithinItsBound) {
  ASSERT_NO_FATAL_FAILURE(StartDevSim({"--dump"}));
  ASSERT_NO_FATAL_FAILURE(LayOut(devices_->Port(), 1, true, LongCommandSleepDescription()));
  ASSERT_NO_FATAL_FAILURE(StartKernel());
  TChildProcess& driver = StartDriver();
  ASSERT_NO_FATAL_FAILURE(WaitForRegistration(driver));
  TChildProcess write({BinaryDir() + "/kernelsim", "write", "Pump.Setpoint", "321"});
  // The write is out: the driver now holds the command for the action's minute.
  ASSERT_EQ(devices_->NextLine(), "write unit 1 function 6 address 10 values 321");
  EXPECT_EQ(segment_->CommandState(), layout::commands::kTaken);

  const auto start = Clock::now();
  TChildProcess stop({BinaryDir() + "/kernelsim", "stop"});
  EXPECT_EQ(stop.Wait(), 0);
  // The timer's second, then at most StopAll's wait: far from the minute of the sleep.
  EXPECT_EQ(driver.Wait(15s), 0)
      << "still running after "
      << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count() << " s";
  const TServerEntry entry = Entry();
  EXPECT_EQ(entry.ProcessId, 0u) << Describe(entry);
  EXPECT_EQ(entry.WindowHandle, 0u) << Describe(entry);
  EXPECT_EQ(entry.RunFlag, 0) << Describe(entry);
}

TEST_F(DriverProcessTest, VanishedKernelWindowEndsTheDriver) {
  ASSERT_NO_FATAL_FAILURE(LayOut(std::nullopt));
  ASSERT_NO_FATAL_FAILURE(StartKernel());
  TChildProcess& driver = StartDriver();
  ASSERT_NO_FATAL_FAILURE(WaitForRegistration(driver));

  // The memory stays; only the window it names is gone, as after a kernel crash.
  Whole().WriteUInt32(layout::info::kKernelWindow, DeadWindowHandle());
  EXPECT_EQ(driver.Wait(kDeadline), 0);
  const TServerEntry entry = Entry();
  EXPECT_EQ(entry.ProcessId, 0u) << Describe(entry);
  EXPECT_EQ(entry.WindowHandle, 0u) << Describe(entry);
  EXPECT_EQ(entry.RunFlag, 0) << Describe(entry);
}

TEST_F(DriverProcessTest, SecondStartEndsSilentlyAndLeavesTheFirstRegistered) {
  ASSERT_NO_FATAL_FAILURE(LayOut(std::nullopt));
  ASSERT_NO_FATAL_FAILURE(StartKernel());
  TChildProcess& first = StartDriver();
  ASSERT_NO_FATAL_FAILURE(WaitForRegistration(first));
  const TServerEntry before = Entry();

  const TQuietRun second = RunQuietly();
  EXPECT_EQ(second.ExitCode, 0);
  EXPECT_EQ(second.Output, "");
  const TServerEntry after = Entry();
  EXPECT_EQ(after.ProcessId, before.ProcessId) << Describe(after);
  EXPECT_EQ(after.WindowHandle, before.WindowHandle) << Describe(after);
  EXPECT_EQ(after.RunFlag, 1) << Describe(after);
  // The first instance carries on undisturbed.
  EXPECT_TRUE(WaitFor([&] { return Entry().Counter >= after.Counter + 2; })) << Describe(Entry());
  EXPECT_TRUE(Registered(first)) << Describe(Entry());
}

// What a crash leaves in the entry: the process, the window or both gone.
struct TStaleEntry {
  const char* Name;
  bool ProcessAlive;
  bool WindowAlive;
};

class StaleEntryTest : public DriverProcessTest,
                       public ::testing::WithParamInterface<TStaleEntry> {};

TEST_P(StaleEntryTest, DoesNotStopAStartAndIsOverwritten) {
  ASSERT_NO_FATAL_FAILURE(LayOut(std::nullopt));
  ASSERT_NO_FATAL_FAILURE(StartKernel());
  // A window that exists but is nobody's driver window: the test's own.
  TWindowEndpoint someWindow;
  ASSERT_TRUE(someWindow.Bound());
  const uint32_t oldProcess =
      GetParam().ProcessAlive ? static_cast<uint32_t>(getpid()) : DeadProcessId();
  const uint32_t oldWindow = GetParam().WindowAlive ? someWindow.Handle() : DeadWindowHandle();
  EntryBlock().WriteUInt32(layout::server::kProcessId, oldProcess);
  EntryBlock().WriteUInt32(layout::server::kWindowHandle, oldWindow);
  EntryBlock().WriteByte(layout::server::kRunFlag, 1);

  TChildProcess& driver = StartDriver();
  ASSERT_NO_FATAL_FAILURE(WaitForRegistration(driver));
  EXPECT_NE(Entry().WindowHandle, oldWindow);
  EXPECT_TRUE(IsWindow(Entry().WindowHandle)) << Describe(Entry());
}

INSTANTIATE_TEST_SUITE_P(DriverProcess, StaleEntryTest,
                         ::testing::Values(TStaleEntry{"BothGone", false, false},
                                           TStaleEntry{"ProcessGone", false, true},
                                           TStaleEntry{"WindowGone", true, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(DriverProcessTest, MissingDeviceListEndsSilently) {
  ASSERT_NO_FATAL_FAILURE(LayOut(std::nullopt, 1, false));
  ASSERT_NO_FATAL_FAILURE(StartKernel());
  const TQuietRun run = RunQuietly();
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output, "");
  EXPECT_EQ(Entry().ProcessId, 0u) << Describe(Entry());
  EXPECT_EQ(Entry().RunFlag, 0) << Describe(Entry());
}

TEST_F(DriverProcessTest, MissingKernelMemoryEndsSilently) {
  ASSERT_NO_FATAL_FAILURE(LayOut(std::nullopt));
  const TQuietRun run = RunQuietly();
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Output, "");
  EXPECT_FALSE(TSharedMemory::Exists(kSegmentName)) << "the driver created the kernel's memory";
}

// Kernel memory whose variable count does not fit the memory (too many, or a damaged value) is
// no link: the driver ends silently and leaves every byte as it was.
TEST_F(DriverProcessTest, KernelMemoryTooSmallForItsVariableCountIsLeftUntouched) {
  ASSERT_NO_FATAL_FAILURE(LayOut(std::nullopt));
  ASSERT_NO_FATAL_FAILURE(StartKernel());
  const std::size_t countOffset = layout::variables::kOffset + layout::variables::kCount;
  const auto bytes = [&] {
    return std::string(reinterpret_cast<const char*>(raw_->Data()), raw_->Size());
  };
  for (const int32_t count : {4, 0x7FFFFFFF, -1, INT32_MIN}) {
    SCOPED_TRACE(count);
    ASSERT_TRUE(Whole().WriteInt32(countOffset, count));
    const std::string before = bytes();
    const TQuietRun run = RunQuietly();
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, "");
    EXPECT_TRUE(bytes() == before) << "the driver wrote into kernel memory it could not use";
  }
  ASSERT_TRUE(Whole().WriteInt32(countOffset, 3));
}

// A 2-wire RS-485 line returns every request before the device's reply. Told nothing, the driver
// must deliver no value (each reply starts with the request) and say what to set; with echo=1
// every value is right, a write the device answers completes and one the line only echoes
// (the device never answers) fails, in both ways of ending a reply.
class EchoingLineTest : public DriverProcessTest,
                        public ::testing::WithParamInterface<const char*> {
 protected:
  std::string ReplyEnd() const { return std::string("reply_end=") + GetParam() + "\r\n"; }
};

TEST_P(EchoingLineTest, WithoutTheSettingNothingIsDeliveredAndTheDriverSaysWhy) {
  ASSERT_NO_FATAL_FAILURE(LayOutSerialLine({"--echo"}, ReplyEnd()));
  ASSERT_NO_FATAL_FAILURE(StartKernelWith(SerialTagList()));
  ASSERT_NO_FATAL_FAILURE(WaitForRegistration(StartDriver()));
  const std::string hint = "echo=1 в разделе [port " + folder_.Path() + "/line]";
  EXPECT_TRUE(WaitFor([&] { return !ErrorsWith(hint).empty(); }));
  // Some more cycles: still no value, and the hint once.
  const int32_t counter = Entry().Counter;
  EXPECT_TRUE(WaitFor([&] { return Entry().Counter >= counter + 2; })) << Describe(Entry());
  EXPECT_EQ(ErrorsWith(hint).size(), 1u);
  for (const char* name : {"Pump.Speed", "Pump.Level"}) {
    const TKernelVariable variable = segment_->Variable(segment_->FindVariable(name));
    EXPECT_EQ(variable.Time, 0) << name << " was delivered: " << variable.Value;
  }
}

TEST_P(EchoingLineTest, WithTheSettingValuesAreRightAndOnlyAnsweredWritesComplete) {
  ASSERT_NO_FATAL_FAILURE(LayOutSerialLine(
      {"--echo"}, ReplyEnd() + "[port " + folder_.Path() + "/line]\r\necho=1\r\n"));
  ASSERT_NO_FATAL_FAILURE(StartKernelWith(SerialTagList()));
  ASSERT_NO_FATAL_FAILURE(WaitForRegistration(StartDriver()));
  ExpectValues(1234, 42);

  EXPECT_EQ(WriteTag("Pump.Setpoint", "321"), "state 3 (done)");
  EXPECT_EQ(devices_->NextLine(), "write unit 1 function 6 address 10 values 321");
  EXPECT_TRUE(WaitFor([&] { return DynamicVariable("PUMPACK") == 1; }));

  // The device carries the write out but says nothing: only the line's echo comes back.
  EXPECT_EQ(WriteTag("Mute.Setpoint", "5"), "state 3 (done)");
  EXPECT_EQ(devices_->NextLine(), "write unit 2 function 6 address 10 values 5");
  EXPECT_TRUE(WaitFor([&] { return DynamicVariable("MUTEACK") == 2; }));
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<TKernelError> errors = segment_->Errors();
    return std::any_of(errors.begin(), errors.end(),
                       [](const TKernelError& error) { return error.Code == -8; });
  }));
  EXPECT_EQ(DynamicVariable("PUMPACK"), 1);
}

INSTANTIATE_TEST_SUITE_P(DriverProcess, EchoingLineTest, ::testing::Values("silence", "frame"),
                         [](const auto& info) { return std::string(info.param); });

// Replies that do not answer their request: the values the device gave before keep their value
// and time while it answers with another function or too few registers.
TEST_F(DriverProcessTest, RepliesThatDoNotFitLeaveTheTagsAsTheyWere) {
  ASSERT_NO_FATAL_FAILURE(StartDevSim({"--set", "holding:0=1234", "--set", "holding:1=21"}));
  const int port = devices_->Port();
  ASSERT_NO_FATAL_FAILURE(LayOut(port));
  ASSERT_NO_FATAL_FAILURE(StartKernel());
  ASSERT_NO_FATAL_FAILURE(WaitForRegistration(StartDriver()));
  ExpectValues(1234, 42);
  const TKernelVariable speed = segment_->Variable(segment_->FindVariable("Pump.Speed"));
  const TKernelVariable level = segment_->Variable(segment_->FindVariable("Pump.Level"));

  for (const std::vector<std::string>& fault :
       {std::vector<std::string>{"--wrong-function", "4"}, {"--data-bytes", "2"}}) {
    SCOPED_TRACE(fault[0]);
    devices_.reset();
    devices_ = std::make_unique<TDevSimProcess>(
        std::vector<std::string>{"--tcp", "127.0.0.1:" + std::to_string(port), "--stats", "--set",
                                 "holding:0=999", "--set", "holding:1=999", fault[0], fault[1]});
    ASSERT_EQ(devices_->Port(), port) << "devsim said: " << devices_->FirstLine();
    // Several polls answered wrongly.
    bool answered = false;
    for (int second = 0; second < 30 && !answered; ++second) {
      const std::string line = devices_->NextLine();
      answered = line.rfind("stats requests ", 0) == 0 &&
                 std::atoi(line.c_str() + std::string("stats requests ").size()) >= 3;
    }
    EXPECT_TRUE(answered);
    for (const TKernelVariable& before : {speed, level}) {
      const TKernelVariable now = segment_->Variable(segment_->FindVariable(before.Name));
      EXPECT_EQ(now.Value, before.Value) << before.Name;
      EXPECT_EQ(now.Time, before.Time) << before.Name;
    }
  }
}

// An outside Modbus implementation as the device: pymodbus serving ASCII frames over TCP.
TEST_F(DriverProcessTest, PollsAPymodbusSlave) {
  // Skipped only where pymodbus was never installed; one that cannot import the server fails.
  const test::TPymodbusPython pymodbus =
      test::FindPymodbus({"pymodbus.server", "pymodbus.datastore", "pymodbus.framer.ascii_framer"});
  if (!pymodbus.Installed) GTEST_SKIP() << pymodbus.Problem;
  ASSERT_FALSE(pymodbus.Python.empty()) << pymodbus.Problem;
  constexpr int kUnit = 17;
  TChildProcess slave(
      {pymodbus.Python, PYMODBUS_SERVER_SCRIPT, std::to_string(kUnit), "0=4660", "1=21"});
  const std::string firstLine = slave.NextLine(30s);
  const std::string prefix = "listening on 127.0.0.1:";
  ASSERT_EQ(firstLine.rfind(prefix, 0), 0u) << "the pymodbus slave said '" << firstLine << "'";
  ASSERT_NO_FATAL_FAILURE(LayOut(std::atoi(firstLine.c_str() + prefix.size()), kUnit));
  ASSERT_NO_FATAL_FAILURE(StartKernel(kUnit));
  ASSERT_NO_FATAL_FAILURE(WaitForRegistration(StartDriver()));
  ExpectValues(4660, 42);
}

}  // namespace
}  // namespace orlimbex
