// The whole engine in one process, wired as start-up wires it: a kernel segment and a tag
// database owned by the test, the Modbus driver loading a project directory, and its polling
// threads talking to devsim over loopback TCP.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/Cp1251.h"
#include "engine/EngineState.h"
#include "engine/ExternalRequestHeader.h"
#include "engine/RemoteClient.h"
#include "engine/ThreadsList.h"
#include "kernel/IntercomInterface.h"
#include "kernel/ServerErrorClass.h"
#include "kernel/SharedBlock.h"
#include "kernel/SharedLayout.h"
#include "kernel/TagApi.h"
#include "kernel/TagApiLibrary.h"
#include "kernel/VariableIndex.h"
#include "platform/Clock.h"
#include "platform/SharedMemory.h"
#include "shell/ModbusDriver.h"
#include "tests/support/DevSimProcess.h"
#include "tests/support/TempDirectory.h"
#include "tests/support/WaitFor.h"
#include "tools/kernelside/KernelSegment.h"
#include "tools/kernelside/TagDatabase.h"

namespace orlimbex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::TDevSimProcess;
using test::TTempDirectory;

using test::kDeadline;
using test::WaitFor;
constexpr double kMinuteInDays = 1.0 / 24 / 60;

// Two holding registers (a scaled level and a count) and one command that writes register 10,
// then holds the exchange for a while so that the kernel's "taken" state can be watched.
const char kDescription[] =
    "<EDDV3_Quorvantis>\r\n"
    " <device name=\"pump\">\r\n"
    "  <requestlist>\r\n"
    "   <request name=\"holding\" address=\"0\" size=\"2\" function=\"3\">\r\n"
    "    <datablock>\r\n"
    "     <item type=\"word\" proc=\"value\" qvaddress=\"1\" expression=\"%VALUE%*2\"/>\r\n"
    "     <item type=\"word\" proc=\"value\" qvaddress=\"2\"/>\r\n"
    "    </datablock>\r\n"
    "   </request>\r\n"
    "  </requestlist>\r\n"
    "  <commands>\r\n"
    "   <command type=\"word\" qvaddress=\"50\">\r\n"
    "    <write address=\"10\" function=\"6\" sleep=\"1000\"/>\r\n"
    "   </command>\r\n"
    "  </commands>\r\n"
    " </device>\r\n"
    "</EDDV3_Quorvantis>\r\n";

// Kernel variables, by position in the segment.
enum Tag : int32_t { kPumpStatus, kPumpLevel, kPumpCount, kPumpSetpoint, kValveLevel };
constexpr float kStored = 77;  // the kernel's stored value of the pump's first two tags

std::vector<TTagDefinition> KernelTags() {
  const auto tag = [](const char* name, const char* address, int32_t id) {
    TTagDefinition definition;
    definition.Name = name;
    definition.AddressText = address;
    definition.UpperBound = 10000;
    definition.TagId = id;
    return definition;
  };
  // Address 0 is never polled here; a disabled device leaves it alone too.
  return {tag("Pump.Status", "PLANT:DEVICE=1;ADDRESS=0", 10),
          tag("Pump.Level", "PLANT:DEVICE=1;ADDRESS=1", 11),
          tag("Pump.Count", "PLANT:DEVICE=1;ADDRESS=2", 12),
          tag("Pump.Setpoint", "PLANT:DEVICE=1;ADDRESS=50", 13),
          tag("Valve.Level", "PLANT:DEVICE=2;ADDRESS=1", 21)};
}

struct DeviceSettings {
  std::string name;
  int32_t address = 1;
  std::string port = "COM1";
  std::string connection = "TCP/IP";  // anything else: the serial port named by `port`
  int32_t timeOut = 1000;
  int32_t interval = 20;
  std::string blockTag;
  std::string ackTag;
};

DeviceSettings Device(const std::string& name, int32_t address, const std::string& port = "COM1") {
  DeviceSettings device;
  device.name = name;
  device.address = address;
  device.port = port;
  return device;
}

std::string DeviceListFile(bool threadOnPort, int ipPort,
                           const std::vector<DeviceSettings>& devices) {
  std::string text = std::string("<Varnuxel ThreadOnPort=\"") + (threadOnPort ? "True" : "False") +
                     "\" ErrorMngrDisabled=\"True\" GeneralCommandInterval=\"6000\" "
                     "AutoRunServer=\"False\" CheckServerInterval=\"60\" >\r\n";
  for (const DeviceSettings& d : devices) {
    text += "   <device>\r\n      <session DeviceName=\"" + d.name + "\" DeviceAddress=\"" +
            std::to_string(d.address) + "\" RoutingPrefix=\"PLANT\" TypeOfConnection=\"" +
            d.connection + "\" " + "DeviceIPAddress=\"127.0.0.1\" IPPort=\"" +
            std::to_string(ipPort) + "\" ICMPOnConnect=\"FALSE\" ReqwestInterval=\"" +
            std::to_string(d.interval) + "\" TimeOut=\"" + std::to_string(d.timeOut) +
            "\" RequestType=\"pump\" VarConnectStateName=\"\" CommandStateName=\"" + d.ackTag +
            "\" VarBlockCommand=\"" + d.blockTag + "\" RS232Port=\"" + d.port +
            "\" />\r\n   </device>\r\n";
  }
  return text + "</Varnuxel>\r\n";
}

// Header offsets as a remote client lays them out.
constexpr std::size_t kHeaderSize = 311;
constexpr std::size_t kSegmentName = 10;
constexpr std::size_t kDeviceAddress = 266;
constexpr std::size_t kRequestKind = 270;
constexpr std::size_t kResultCode = 274;
constexpr std::size_t kResultSubCode = 278;
constexpr std::size_t kReplyFlag = 286;
constexpr std::size_t kBodyLength = 303;

struct Request {
  TExternalRequestHeader header;
  std::string message;
};

template <typename T>
void WriteField(TExternalRequestHeader& header, std::size_t offset, T value) {
  std::memcpy(header.Bytes.data() + offset, &value, sizeof(T));
}

template <typename T>
T ReadField(std::string_view bytes, std::size_t offset) {
  T value{};
  if (bytes.size() >= offset + sizeof(T)) std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

Request MakeRequest(const std::string& body, const std::string& prefix = "", int32_t address = 0) {
  Request r;
  r.header.Bytes[kSegmentName] = static_cast<uint8_t>(prefix.size());
  std::memcpy(r.header.Bytes.data() + kSegmentName + 1, prefix.data(), prefix.size());
  WriteField<int32_t>(r.header, kDeviceAddress, address);
  WriteField<int32_t>(r.header, kRequestKind, 1);
  WriteField<uint32_t>(r.header, kBodyLength, static_cast<uint32_t>(body.size()));
  r.message.assign(reinterpret_cast<const char*>(r.header.Bytes.data()), kHeaderSize);
  r.message += body;
  return r;
}

class RecordingClient : public TRemoteClient {
 public:
  bool Connected() const override { return true; }
  bool Send(std::string_view bytes) override {
    sent += bytes;
    return true;
  }
  std::string sent;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(directory.Path().empty());
    tagDatabase = TTagDatabase::Create(tagDatabaseName, {"Pump.Block"});
    ASSERT_NE(tagDatabase, nullptr);
    segment = TKernelSegment::Create(segmentName, KernelTags(), "engine test", 0);
    ASSERT_NE(segment, nullptr);
    raw = TSharedMemory::OpenExisting(segmentName);
    ASSERT_NE(raw, nullptr);
    // The kernel's stored value is read when the tag index is built, so it goes in first.
    for (const int32_t tag : {kPumpStatus, kPumpLevel}) {
      ASSERT_TRUE(VariableRecord(tag).WriteFloat(layout::variables::kStoredValue, kStored));
    }

    const std::string libraryPath = test::BinaryDir() + "/libZentrivo.so";
    library = std::make_unique<TTagApiLibrary>(libraryPath);
    ASSERT_TRUE(library->Loaded()) << libraryPath;
    libraryHandle = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(libraryHandle, nullptr);
    const auto setName =
        reinterpret_cast<TZentrivo_SetObjectName>(dlsym(libraryHandle, "Zentrivo_SetObjectName"));
    ASSERT_NE(setName, nullptr);
    ASSERT_EQ(setName(tagDatabaseName.c_str()), 0);

    intercom = std::make_unique<TIntercomInterface>(segmentName, 0);
    ASSERT_TRUE(intercom->Connected());
    errors = std::make_unique<TServerErrorClass>(intercom.get());
    errors->Enabled = true;
    variableIndex = std::make_unique<TVariableIndex>(intercom.get(), errors.get());
    ASSERT_TRUE(variableIndex->Build());
    ASSERT_EQ(variableIndex->GetCount(), 5);

    driver = std::make_unique<TModbus_Driver>();
    driver->Context.Intercom = intercom.get();
    driver->Context.DriverErrors = errors.get();
    driver->Context.VariableIndex = variableIndex.get();
    driver->Context.TagLibrary = library.get();
    driver->Context.Engine = &engine;
  }

  void TearDown() override {
    if (threads) threads->StopAll();
    threads.reset();  // joins every loop before what the loops use goes away
    driver.reset();
    variableIndex.reset();
    errors.reset();
    intercom.reset();
    library.reset();
    if (libraryHandle != nullptr) dlclose(libraryHandle);
    raw.reset();
    segment.reset();
    tagDatabase.reset();
    TKernelSegment::Remove(segmentName);
    TTagDatabase::Remove(tagDatabaseName);
  }

  // devsim on a free loopback port; ended by pid when the fixture goes.
  void StartDevSim(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--tcp", "127.0.0.1:0"});
    sim = std::make_unique<TDevSimProcess>(arguments);
    ASSERT_NE(sim->Port(), 0) << sim->FirstLine();
  }

  // The project directory as the driver finds it, loaded; threads built but not started.
  void Load(const std::string& deviceList) {
    directory.Write("Orlimbex.edd", kDescription);
    const std::string cfg = directory.Write("Orlimbex.cfg", deviceList);
    ASSERT_TRUE(driver->Initialize(cfg));
    ASSERT_TRUE(driver->DeviceList->LoadFromFile(cfg)) << driver->DeviceList->LoadFailure;
    threads = driver->CreateThreadsList();
    threads->BuildThreads(driver->DeviceList.get(), driver->DeviceList->Header.ThreadOnPort);
  }

  void Start(const std::vector<DeviceSettings>& devices) {
    ASSERT_NO_FATAL_FAILURE(Load(DeviceListFile(false, sim->Port(), devices)));
    ASSERT_EQ(threads->GetCount(), 1);
    threads->StartAll();
  }

  // Sets Paused and waits until the loop acknowledges it.
  bool Pause(TDeviceThread& thread) {
    thread.Paused = true;
    return WaitFor([&] { return thread.PausedAck.load(); });
  }

  TSharedBlock VariableRecord(int32_t position) const {
    namespace v = layout::variables;
    return TSharedBlock(raw->Data(), raw->Size())
        .Sub(v::kOffset + v::kHeaderSize + v::kRecordSize * static_cast<std::size_t>(position),
             v::kRecordSize);
  }

  // The value of the kernel's dynamic variable with this (upper-case) name, if it exists.
  std::optional<int32_t> DynamicVariable(const std::string& name) const {
    namespace d = layout::dynamic;
    const std::size_t variablesEnd =
        layout::VariablesEnd(static_cast<std::size_t>(segment->VariableCount()));
    const TSharedBlock block = TSharedBlock(raw->Data(), raw->Size())
                                   .Sub(variablesEnd + d::kOffsetAfterVariables, d::kSize);
    const int32_t count = block.ReadInt32(d::kCount);
    for (int32_t i = 0; i < count && i < d::kRoom; ++i) {
      const std::size_t record = d::kRecordsStart + d::kRecordSize * static_cast<std::size_t>(i);
      if (block.ReadShortText(record + d::kName) == name)
        return block.ReadInt32(record + d::kValue);
    }
    return std::nullopt;
  }

  TKernelVariable Variable(int32_t position) const { return segment->Variable(position); }

  ::testing::AssertionResult WaitForValue(int32_t position, float value) const {
    const bool arrived = WaitFor([&] {
      const TKernelVariable v = Variable(position);
      return v.Time != 0 && std::abs(v.Value - value) < 1e-3f;
    });
    if (arrived) return ::testing::AssertionSuccess();
    const TKernelVariable v = Variable(position);
    return ::testing::AssertionFailure()
           << v.Name << " is " << v.Value << " (time " << v.Time << "), not " << value << "\n"
           << KernelErrors();
  }

  // Waits until the variable is written after `time`; answers the new time (0 when it never was).
  double WaitForNewerTime(int32_t position, double time) const {
    double newer = 0;
    WaitFor([&] {
      newer = Variable(position).Time;
      return newer > time;
    });
    return newer > time ? newer : 0;
  }

  std::string KernelErrors() const {
    std::string text;
    for (const TKernelError& error : segment->Errors())
      text += std::to_string(error.Code) + ": " + Utf8FromCp1251(error.Message) + "\n";
    return text;
  }

  const std::string segmentName = "/orlimbex-engine-test-" + std::to_string(getpid()) + ".dat";
  const std::string tagDatabaseName = "/orlimbex-engine-test-" + std::to_string(getpid()) + ".tags";
  TTempDirectory directory{"orlimbex-engine"};
  std::unique_ptr<TDevSimProcess> sim;  // outlives the threads that talk to it
  std::unique_ptr<TTagDatabase> tagDatabase;
  std::unique_ptr<TKernelSegment> segment;
  std::unique_ptr<TSharedMemory> raw;  // the same segment, for what the kernel side has no call for
  std::unique_ptr<TTagApiLibrary> library;
  void* libraryHandle = nullptr;
  std::unique_ptr<TIntercomInterface> intercom;
  std::unique_ptr<TServerErrorClass> errors;
  std::unique_ptr<TVariableIndex> variableIndex;
  TEngineState engine;
  std::unique_ptr<TModbus_Driver> driver;
  std::unique_ptr<TThreadsList> threads;
};

TEST_F(EngineTest, PolledValuesReachTheKernelWithTheirTimes) {
  ASSERT_NO_FATAL_FAILURE(StartDevSim({"--unit", "1", "--set", "holding:0=1234", "--set",
                                       "holding:1=7", "--unit", "2", "--set", "holding:0=55"}));
  ASSERT_NO_FATAL_FAILURE(Start({Device("Pump", 1), Device("Valve", 2)}));

  EXPECT_TRUE(WaitForValue(kPumpLevel, 2468));
  EXPECT_TRUE(WaitForValue(kPumpCount, 7));
  EXPECT_TRUE(WaitForValue(kValveLevel, 110));
  for (const int32_t tag : {kPumpLevel, kPumpCount, kValveLevel})
    EXPECT_NEAR(Variable(tag).Time, NowAsDays(), kMinuteInDays) << tag;
  // Polled again and again, each value with its own time.
  EXPECT_NE(WaitForNewerTime(kPumpLevel, Variable(kPumpLevel).Time), 0);
  // A command tag is written only by a command.
  EXPECT_EQ(Variable(kPumpSetpoint).Time, 0);

  for (const TKernelError& error : segment->Errors()) {
    EXPECT_TRUE(error.Code > -20 || error.Code < -22)
        << "hand-over failed: " << error.Code << " " << Utf8FromCp1251(error.Message);
  }
}

TEST_F(EngineTest, CommandIsWrittenToTheDeviceAndAcknowledged) {
  ASSERT_NO_FATAL_FAILURE(StartDevSim({"--dump", "--set", "holding:0=1234"}));
  DeviceSettings pump = Device("Pump", 1);
  pump.ackTag = "PumpAck";
  ASSERT_NO_FATAL_FAILURE(Start({pump}));
  TDeviceThread& thread = *threads->Thread(0);

  // An idle thread leaves the batch as posted.
  ASSERT_TRUE(Pause(thread));
  ASSERT_TRUE(segment->PostCommand({.TagId = 13,
                                    .Domain = "PLANT",
                                    .Device = 1,
                                    .Address = 50,
                                    .StringAddress = "",
                                    .Value = 42}));
  EXPECT_EQ(segment->CommandState(), 1);
  EXPECT_EQ(DynamicVariable("PUMPACK"), std::nullopt);

  thread.Paused = false;
  std::vector<int> states = {segment->CommandState()};
  const bool done = WaitFor([&] {
    const int state = segment->CommandState();
    if (state != states.back()) states.push_back(state);
    return state == 3;
  });
  ASSERT_TRUE(done) << KernelErrors();
  // The command's pause after the write keeps it "taken" for a second.
  EXPECT_EQ(states, (std::vector<int>{1, 2, 3}));

  EXPECT_EQ(sim->NextLine(), "write unit 1 function 6 address 10 values 42");
  EXPECT_EQ(DynamicVariable("PUMPACK"), 1);  // 1: carried out
  // The kernel's tag gets the value it asked for, with the next hand-over.
  EXPECT_TRUE(WaitForValue(kPumpSetpoint, 42));
}

// The command-state tag tells the kernel how each command ended: 1 carried out, 2 failed (the
// device did not answer), 3 not supported (no such command for the tag).
TEST_F(EngineTest, CommandStateTagTellsHowTheCommandEnded) {
  // Only unit 1 answers: the valve, unit 2, is silent.
  ASSERT_NO_FATAL_FAILURE(StartDevSim({"--dump"}));
  DeviceSettings pump = Device("Pump", 1);
  pump.ackTag = "PumpAck";
  DeviceSettings valve = Device("Valve", 2);
  valve.ackTag = "ValveAck";
  valve.timeOut = 200;
  ASSERT_NO_FATAL_FAILURE(Start({pump, valve}));
  struct {
    const char* what;
    int32_t device;
    int32_t address;
    const char* tag;
    int32_t value;
  } cases[] = {
      {"carried out", 1, 50, "PUMPACK", 1},
      {"no command for the address", 1, 99, "PUMPACK", 3},
      {"no answer", 2, 50, "VALVEACK", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(segment->PostCommand({.TagId = 13,
                                      .Domain = "PLANT",
                                      .Device = c.device,
                                      .Address = c.address,
                                      .StringAddress = "",
                                      .Value = 42}));
    ASSERT_TRUE(WaitFor([&] { return segment->CommandState() == layout::commands::kDone; }))
        << KernelErrors();
    EXPECT_EQ(DynamicVariable(c.tag), c.value);
  }
}

// The kernel's memory is another program's: counts past anything it holds and texts that fill
// their fields without an end must neither stop the engine nor make it write into lists whose
// counts leave no safe place.
TEST_F(EngineTest, DamagedKernelListsNeitherStopTheEngineNorAreWrittenInto) {
  namespace l = layout;
  ASSERT_NO_FATAL_FAILURE(StartDevSim({"--set", "holding:0=1234"}));
  DeviceSettings pump = Device("Pump", 1);
  pump.ackTag = "PumpAck";
  ASSERT_NO_FATAL_FAILURE(Start({pump}));
  ASSERT_TRUE(WaitForValue(kPumpLevel, 2468));

  const TSharedBlock whole(raw->Data(), raw->Size());
  const std::size_t end = l::VariablesEnd(static_cast<std::size_t>(segment->VariableCount()));
  const TSharedBlock errorList =
      whole.Sub(end + l::errors::kOffsetAfterVariables, l::errors::kSize);
  const TSharedBlock dynamicList =
      whole.Sub(end + l::dynamic::kOffsetAfterVariables, l::dynamic::kSize);
  const TSharedBlock commandBlock =
      whole.Sub(end + l::commands::kOffsetAfterVariables, l::commands::kSize);
  const auto bytes = [](const TSharedBlock& block) {
    std::string copy(block.Size(), '\0');
    EXPECT_TRUE(block.CopyOut(0, copy.data(), copy.size()));
    return copy;
  };
  // A batch of 17 commands for tag addresses without a command (each refused and reported),
  // announced as a billion, every text field full to its end.
  const auto postGarbledBatch = [&] {
    namespace c = l::commands;
    commandBlock.WriteShortText(c::kDomain, "PLANT");
    commandBlock.WriteInt32(c::kDevice, 1);
    commandBlock.WriteInt32(c::kRecordCount, 1'000'000'000);
    for (std::size_t i = 0; i < c::kRoom; ++i) {
      const std::size_t record = c::kRecordsStart + c::kRecordSize * i;
      commandBlock.Fill(record, 0xFF, c::kRecordSize);
      commandBlock.WriteInt32(record + c::kTagId, 100);
      commandBlock.WriteInt32(record + c::kRecordDevice, 1);
      commandBlock.WriteInt32(record + c::kTagAddress, 99);
      commandBlock.WriteFloat(record + c::kValue, 1);
    }
    commandBlock.WriteByte(c::kState, c::kPosted);
  };

  // The variable count grows past the memory; the driver placed every list when it attached.
  ASSERT_TRUE(whole.WriteInt32(l::variables::kOffset + l::variables::kCount, 0x7FFFFFFF));
  // A full dynamic list of names without an end, its count far beyond its room.
  for (std::size_t i = 0; i < l::dynamic::kRoom; ++i) {
    ASSERT_TRUE(dynamicList.Fill(l::dynamic::kRecordsStart + l::dynamic::kRecordSize * i, 0xFF,
                                 l::kShortTextSize));
  }
  ASSERT_TRUE(dynamicList.WriteInt32(l::dynamic::kCount, 1'000'000));
  for (std::size_t i = 0; i < l::terminal::kBlockCount; ++i) {
    const std::size_t block = end + l::terminal::kOffsetAfterVariables + l::terminal::kSize * i;
    ASSERT_TRUE(whole.WriteInt32(block + l::terminal::kShownDevice, INT32_MIN));
  }

  struct {
    int32_t errorCount;
    bool written;  // whether the refusals may add error records
  } cases[] = {{0, true}, {-7, false}, {100, false}, {1'000'000, false}, {INT32_MIN, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errorCount);
    ASSERT_TRUE(errorList.WriteInt32(l::errors::kCount, c.errorCount));
    const std::string errorsBefore = bytes(errorList);
    const std::string dynamicBefore = bytes(dynamicList);
    postGarbledBatch();
    ASSERT_TRUE(WaitFor([&] { return segment->CommandState() == l::commands::kDone; }));
    // Still polling, values in their places.
    ASSERT_NE(WaitForNewerTime(kPumpLevel, Variable(kPumpLevel).Time), 0);
    EXPECT_NEAR(Variable(kPumpLevel).Value, 2468, 1e-3);
    EXPECT_EQ(bytes(errorList) != errorsBefore, c.written);
    EXPECT_TRUE(bytes(dynamicList) == dynamicBefore) << "a record was added or renamed";
  }
}

TEST_F(EngineTest, BlockTagSwitchesADeviceOffAndOnAgain) {
  ASSERT_NO_FATAL_FAILURE(StartDevSim({"--unit", "1", "--set", "holding:0=1234", "--set",
                                       "holding:1=7", "--unit", "2", "--set", "holding:0=55"}));
  DeviceSettings pump = Device("Pump", 1);
  pump.blockTag = "Pump.Block";
  ASSERT_NO_FATAL_FAILURE(Start({pump, Device("Valve", 2)}));
  ASSERT_TRUE(WaitForValue(kPumpLevel, 2468));
  ASSERT_TRUE(WaitForValue(kPumpCount, 7));

  // Blocked: the pump's tags get their stored values once, and it is polled no more.
  ASSERT_TRUE(tagDatabase->SetValue(0, 1));
  ASSERT_TRUE(WaitForValue(kPumpLevel, kStored));
  EXPECT_TRUE(WaitForValue(kPumpCount, 0));
  const double disabledAt = Variable(kPumpLevel).Time;
  // The valve after it is still polled: two fresh valve values mean the thread has passed the
  // pump at least once more since it was switched off.
  const double valveSeen = WaitForNewerTime(kValveLevel, Variable(kValveLevel).Time);
  ASSERT_NE(valveSeen, 0);
  ASSERT_NE(WaitForNewerTime(kValveLevel, valveSeen), 0);
  EXPECT_EQ(Variable(kPumpLevel).Value, kStored);
  EXPECT_EQ(Variable(kPumpLevel).Time, disabledAt);
  EXPECT_EQ(Variable(kPumpStatus).Time, 0);

  // Released: polled again.
  ASSERT_TRUE(tagDatabase->SetValue(0, 0));
  EXPECT_TRUE(WaitForValue(kPumpLevel, 2468));
}

TEST_F(EngineTest, ThreadOnPortMakesOneThreadPerPortInFileOrder) {
  // The grouping goes by the port text alone, so TCP devices that name ports never open them.
  ASSERT_NO_FATAL_FAILURE(Load(DeviceListFile(
      true, 1, {Device("A", 1, "COM1"), Device("B", 2, "COM2"), Device("C", 3, "COM1")})));
  std::vector<std::vector<std::string>> groups;
  for (int32_t t = 0; t < threads->GetCount(); ++t) {
    const TDeviceList& devices = *threads->Thread(t)->Devices;
    groups.emplace_back();
    for (int32_t d = 0; d < devices.GetCount(); ++d)
      groups.back().push_back(devices.Device(d)->DeviceName);
  }
  EXPECT_EQ(groups, (std::vector<std::vector<std::string>>{{"A", "C"}, {"B"}}));
  EXPECT_EQ(driver->DeviceList->GetCount(), 3);  // the threads work on copies
}

// With one thread per port name, a TCP device may share its thread with a serial device: the
// serial device's open port must never carry the TCP device's frames, nor the other way round.
TEST_F(EngineTest, TcpAndSerialDevicesOnOnePortNameEachReachTheirOwnDevice) {
  const std::string line = directory.Path() + "/line";
  TDevSimProcess serialSim({"--pty", line, "--unit", "1", "--set", "holding:0=111", "--unit", "2",
                            "--set", "holding:0=222"});
  ASSERT_NE(serialSim.FirstLine().find(line), std::string::npos) << serialSim.FirstLine();
  ASSERT_NO_FATAL_FAILURE(StartDevSim({"--unit", "2", "--set", "holding:0=333"}));
  DeviceSettings pump = Device("Pump", 1, line);
  pump.connection = "RS232";
  DeviceSettings valve = Device("Valve", 2, line);
  ASSERT_NO_FATAL_FAILURE(Load(DeviceListFile(true, sim->Port(), {pump, valve})));
  ASSERT_EQ(threads->GetCount(), 1);
  threads->StartAll();

  // Both devices answer unit 2; only the TCP one has 333, doubled on the way.
  EXPECT_TRUE(WaitForValue(kPumpLevel, 222));
  EXPECT_TRUE(WaitForValue(kValveLevel, 666));
  // Idle, each device's terminal holds its last whole cycle.
  ASSERT_TRUE(Pause(*threads->Thread(0)));
  const TDeviceList& devices = *threads->Thread(0)->Devices;
  EXPECT_NE(devices.Device(0)->RequestTerminal->GetText().find("Connecting via " + line),
            std::string::npos);
  EXPECT_NE(devices.Device(1)->RequestTerminal->GetText().find("Connecting to 127.0.0.1"),
            std::string::npos);
}

// A device that takes long to answer must not hold up a stop: the wait for its reply ends as
// soon as stopping begins, and the cut cycle does not count against the device's link.
TEST_F(EngineTest, StopAllEndsAPollWaitingForALateReply) {
  ASSERT_NO_FATAL_FAILURE(StartDevSim({"--delay", "8000", "--set", "holding:0=1234"}));
  DeviceSettings pump = Device("Pump", 1);
  pump.timeOut = 10000;
  pump.interval = 0;
  ASSERT_NO_FATAL_FAILURE(Start({pump}));
  // The request is out and the thread waits for the late reply.
  const TDevice& device = *threads->Thread(0)->Devices->Device(0);
  ASSERT_TRUE(WaitFor([&] {
    const std::string text = device.RequestTerminal->GetText();
    return text.find("Data write OK") != std::string::npos &&
           text.find("Read from device") == std::string::npos;
  })) << device.RequestTerminal->GetText();

  const auto start = Clock::now();
  threads->StopAll();
  const auto took = Clock::now() - start;
  EXPECT_FALSE(threads->Thread(0)->Running)
      << "still waiting after "
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_LT(took, 2900ms);  // within the wait StopAll grants each thread, not at its end
  EXPECT_FALSE(threads->Started);
  EXPECT_EQ(device.FailCount, 0);
  EXPECT_EQ(KernelErrors(), "");
}

TEST_F(EngineTest, TqlRequestGetsOneNameLinePerElement) {
  threads = driver->CreateThreadsList();
  RecordingClient client;
  TTerminalDataClass log;
  std::string answer = "untouched";
  const std::string body = "<TQL><GET_SERVICE_NAME/><GET_SERVICE_NAME/></TQL>";
  const Request request = MakeRequest(body);

  threads->ProcessTQLRequest(&client, request.header, request.message, &log, answer);

  EXPECT_EQ(answer, "");
  ASSERT_GE(client.sent.size(), kHeaderSize);
  const std::string_view reply(client.sent);
  const std::string name =
      "<GET_SERVICE_NAME name=\"Driver Modicon Modbus-ASCII. Version 1.0\"/>\r\n";
  const std::string expected = "<TQL>\r\n" + name + name + "</TQL>\r\n";
  EXPECT_EQ(reply.substr(kHeaderSize), expected);
  EXPECT_EQ(ReadField<uint32_t>(reply, kBodyLength), expected.size());
  EXPECT_EQ(ReadField<uint8_t>(reply, kReplyFlag), 1);
  EXPECT_EQ(ReadField<int32_t>(reply, kResultCode), 0);
  EXPECT_EQ(ReadField<int32_t>(reply, kResultSubCode), 0);
}

TEST_F(EngineTest, ExternalRequestsRouteByPrefixAndAddress) {
  ASSERT_NO_FATAL_FAILURE(StartDevSim({"--set", "holding:0=1234"}));
  ASSERT_NO_FATAL_FAILURE(Start({Device("Pump", 1)}));
  RecordingClient client;
  TTerminalDataClass log;
  const auto route = [&](const std::string& prefix, int32_t address) {
    const Request request = MakeRequest("<TQL><GET_SERVICE_NAME/></TQL>", prefix, address);
    std::string answer;
    threads->DoExternalRequest(&client, request.header, request.message, &log, answer);
    return Utf8FromCp1251(answer);
  };
  const auto logged = [&](const std::string& line) {
    return ("\r\n" + log.GetText() + "\r\n").find("\r\n" + line + "\r\n") != std::string::npos;
  };

  for (const auto& [prefix, address] : {std::pair<std::string, int32_t>{"PLANT", 9}, {"MILL", 1}}) {
    SCOPED_TRACE(prefix + " " + std::to_string(address));
    EXPECT_EQ(route(prefix, address), "THREADS_LIST::Устройство не найдено или недоступно.");
  }
  EXPECT_TRUE(logged("THREADS_LIST:: Device not found or locked.")) << log.GetText();

  // The device is used from outside only while its thread idles.
  EXPECT_EQ(route("PLANT", 1), "THREADS_LIST::Ошибка блокировки потока запрашиваемого устройства.");
  TDeviceThread& thread = *threads->Thread(0);
  ASSERT_TRUE(Pause(thread));
  log.Clear();
  EXPECT_EQ(route("plant", 1), "Внешний запрос не поддерживается драйвером.");
  EXPECT_TRUE(logged("THREADS_LIST:: Device found: Pump")) << log.GetText();
  EXPECT_TRUE(logged("THREADS_LIST:: DoExternalRequest finished.")) << log.GetText();
  EXPECT_TRUE(client.sent.empty());

  // Released, the thread polls on.
  const double before = Variable(kPumpLevel).Time;
  thread.Paused = false;
  EXPECT_NE(WaitForNewerTime(kPumpLevel, before), 0) << KernelErrors();
}

}  // namespace
}  // namespace orlimbex
