/*
 * Tests TDeviceList, which loads a device configuration file into a numbered list of devices built
 * by a plain test factory, and writes that list back out. Each test gets a fresh temporary
 * directory, a config path inside it and a list with no intercom. The tests cover header defaults,
 * refusal of bad files, numbering and copies, exact save output, save failures, routing lookup and
 * choice of transport. PendingCommandTest also creates a shared-memory segment and an intercom on
 * it, then writes command fields into the segment's commands block. It checks which device the
 * list says a posted command addresses.
 */
#include "engine/DeviceList.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/DeviceFactory.h"
#include "kernel/IntercomInterface.h"
#include "kernel/SharedBlock.h"
#include "kernel/SharedLayout.h"
#include "platform/SharedMemory.h"
#include "transport/QVTCPConnection.h"
#include "transport/RS232Connection.h"

#include "tests/support/PlainDeviceFactory.h"

namespace orlimbex {
namespace {

namespace fs = std::filesystem;

using test::TPlainDeviceFactory;

// "Насос" in code page 1251, as the file stores it.
const std::string kPumpCp1251 = "\xCD\xE0\xF1\xEE\xF1";

// Builds one device element around a session tag. The extra attributes follow a blank even when
// empty, so Entry("A") gives <device><session DeviceName="A" /></device>.
std::string Entry(const std::string& name, const std::string& extra = "") {
  return "<device><session DeviceName=\"" + name + "\" " + extra + "/></device>";
}

// Members initialise in declaration order, so factory exists before list is constructed with a
// reference to it. The nullptr means list has no intercom.
class DeviceListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array;
    // afterwards it holds the created directory's name.
    char pattern[] = "/tmp/orlimbex-device-list-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
    path = directory + "/Orlimbex.cfg";
  }
  // Removes the directory with everything a test left in it, including a folder created at path.
  void TearDown() override { fs::remove_all(directory); }

  // Binary mode keeps \r\n and code-page bytes unchanged. The temporary stream is flushed and
  // closed at the end of the statement, before the next load reads the file.
  void Write(const std::string& bytes) const { std::ofstream(path, std::ios::binary) << bytes; }
  std::string Read() const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Lets tests show that a save leaves no temporary file beside the target.
  std::vector<std::string> DirectoryNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
      names.push_back(entry.path().filename().string());
    return names;
  }

  std::string directory;
  std::string path;
  TPlainDeviceFactory factory;
  TDeviceList list{factory, nullptr};
};

TEST_F(DeviceListTest, AnEmptyRootLoadsNoDevicesAndTheHeaderDefaults) {
  // Before each load the header gets non-default values and the list gets a device, so the
  // assertions show that a load resets both.
  for (const char* text : {"<Varnuxel></Varnuxel>", "<!-- project -->\r\n<Varnuxel/>\r\n"}) {
    SCOPED_TRACE(text);
    list.Header = {true, true, 1, false, 2, false, 6042};
    list.AddNewDevice();
    Write(text);
    ASSERT_TRUE(list.LoadFromFile(path)) << list.LoadFailure;
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_FALSE(list.Header.ThreadOnPort);
    EXPECT_FALSE(list.Header.ErrorMngrDisabled);
    EXPECT_EQ(list.Header.GeneralCommandInterval, 6000);
    EXPECT_TRUE(list.Header.AutoRunServer);
    EXPECT_EQ(list.Header.CheckServerInterval, 60);
    EXPECT_TRUE(list.LoadFailure.empty());
  }
}

// Each case adds a device first, so a refused load is seen to drop earlier content. devicesLeft
// counts the entries accepted before the fault: one good entry survives a later unparsable or
// non-device child, but an empty device element leaves none.
TEST_F(DeviceListTest, BadFilesAreRefusedKeepingOnlyTheDevicesBeforeTheFault) {
  struct Case {
    const char* label;
    std::string text;
    int32_t devicesLeft;
  };
  const std::string good = Entry("A");
  const std::vector<Case> cases = {
      {"root name in other letter case", "<varnuxel>" + good + "</varnuxel>", 0},
      {"second root", "<Varnuxel>" + good + "</Varnuxel>\r\n<Varnuxel></Varnuxel>", 0},
      {"text after the root", "<Varnuxel/> x", 0},
      {"no element at all", "Varnuxel", 0},
      {"empty file", "", 0},
      {"unterminated comment", "<!-- <Varnuxel/>", 0},
      {"root without its end tag", "<Varnuxel><Varnuxel></Varnuxel>", 0},
      {"binary bytes", std::string("\0\x01<\xFF>\x80<", 7), 0},
      {"empty device entry empties the list", "<Varnuxel>" + good + "<device></device></Varnuxel>",
       0},
      {"child that does not parse", "<Varnuxel>" + good + "<device a=1></device></Varnuxel>", 1},
      {"child that is no device", "<Varnuxel>" + good + "<item/>" + good + "</Varnuxel>", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    list.AddNewDevice();
    Write(c.text);
    EXPECT_FALSE(list.LoadFromFile(path));
    EXPECT_EQ(list.GetCount(), c.devicesLeft);
    EXPECT_FALSE(list.LoadFailure.empty());
  }

  // The remaining checks cover file-level refusals: a missing path, a directory, and a file one
  // byte over kMaxFileSize. resize_file pads it with zero bytes, so nothing large is written by
  // hand.
  fs::remove(path);
  list.AddNewDevice();
  EXPECT_FALSE(list.LoadFromFile(path));
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.LoadFailure, "the file does not exist");
  EXPECT_FALSE(list.LoadFromFile(directory));
  EXPECT_EQ(list.LoadFailure, "it is not a regular file");
  Write("");
  fs::resize_file(path, TDeviceList::kMaxFileSize + 1);
  EXPECT_FALSE(list.LoadFromFile(path));
  EXPECT_EQ(list.LoadFailure, "it is larger than 64 MiB");
}

// The uppercase DEVICE element is accepted as a device, unlike the root, whose letter case
// matters.
TEST_F(DeviceListTest, DevicesAreNumberedInFileOrderAndCopiesKeepTheirNumbers) {
  Write("<Varnuxel>\r\n " + Entry("A", "RoutingPrefix=\"P\" DeviceAddress=\"1\"") +
        "\r\n <DEVICE><session DeviceName=\"B\"/></DEVICE>\r\n " + Entry("C") + "\r\n</Varnuxel>");
  ASSERT_TRUE(list.LoadFromFile(path)) << list.LoadFailure;
  ASSERT_EQ(list.GetCount(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list.Device(i)->DeviceNumber, i);
    EXPECT_EQ(list.Device(i)->DeviceName, std::string(1, static_cast<char>('A' + i)));
  }
  EXPECT_EQ(list.Device(0)->RoutingPrefix, "P");

  // A thread's list holds a part of the master list; its devices keep their master numbers.
  list.AtFree(0);
  TDeviceList copy(factory, nullptr);
  copy.AddNewDevice();
  copy.AssignDevices(&list);
  ASSERT_EQ(copy.GetCount(), 2);
  EXPECT_EQ(copy.Device(0)->DeviceNumber, 1);
  EXPECT_EQ(copy.Device(0)->DeviceName, "B");
  EXPECT_EQ(copy.Device(1)->DeviceNumber, 2);
  EXPECT_NE(copy.Device(0), list.Device(0));

  // Neither a null source nor the list itself changes the copy.
  copy.AssignDevices(nullptr);
  copy.AssignDevices(&copy);
  EXPECT_EQ(copy.GetCount(), 2);
}

// Booleans are read from words or numbers but written in fixed forms: True/False for most, -1/0
// for AutoRunServer. "$10" reads as 16, while " 7" and "x" are not whole numbers and fall back to
// 60 and 6000. RAP values are kept only when the factory reports remote access; otherwise they
// save as False and 6042.
TEST_F(DeviceListTest, HeaderValuesAreReadInBothFormsAndWrittenInTheirOwn) {
  struct Case {
    const char* attributes;
    bool remoteAccess;
    const char* firstLine;
  };
  const Case cases[] = {
      {"ThreadOnPort=\"1\" ErrorMngrDisabled=\"true\" GeneralCommandInterval=\"$10\" "
       "AutoRunServer=\"True\" CheckServerInterval=\"5\" RAPEnabled=\"True\" RAPPort=\"7000\"",
       false,
       "<Varnuxel ThreadOnPort=\"True\" ErrorMngrDisabled=\"True\" GeneralCommandInterval=\"16\" "
       "AutoRunServer=\"-1\" CheckServerInterval=\"5\" RAPEnabled=\"False\" RAPPort=\"6042\" >"},
      {"ThreadOnPort=\"FALSE\" AutoRunServer=\"0\" GeneralCommandInterval=\"x\" "
       "CheckServerInterval=\" 7\"",
       false,
       "<Varnuxel ThreadOnPort=\"False\" ErrorMngrDisabled=\"False\" "
       "GeneralCommandInterval=\"6000\" AutoRunServer=\"0\" CheckServerInterval=\"60\" "
       "RAPEnabled=\"False\" RAPPort=\"6042\" >"},
      {"RAPEnabled=\"True\" RAPPort=\"7000\"", true,
       "<Varnuxel ThreadOnPort=\"False\" ErrorMngrDisabled=\"False\" "
       "GeneralCommandInterval=\"6000\" AutoRunServer=\"-1\" CheckServerInterval=\"60\" "
       "RAPEnabled=\"True\" RAPPort=\"7000\" >"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    // Set before the list is constructed, since each case builds a fresh list.
    factory.remoteAccess = c.remoteAccess;
    TDeviceList fresh(factory, nullptr);
    Write(std::string("<Varnuxel ") + c.attributes + "></Varnuxel>");
    ASSERT_TRUE(fresh.LoadFromFile(path)) << fresh.LoadFailure;
    ASSERT_TRUE(fresh.SaveToFile(path));
    EXPECT_EQ(Read(), std::string(c.firstLine) + "\r\n</Varnuxel>\r\n");
  }
}

// A code-page 1251 device name must survive load, save and reload byte for byte. The saved layout
// is the header line, the device indented three spaces, the session six, all with \r\n endings.
TEST_F(DeviceListTest, SavesTheExactFileAndReadsItBack) {
  Write("<Varnuxel>" + Entry(kPumpCp1251) + "</Varnuxel>");
  ASSERT_TRUE(list.LoadFromFile(path)) << list.LoadFailure;
  ASSERT_EQ(list.GetCount(), 1);
  ASSERT_EQ(list.Device(0)->DeviceName, kPumpCp1251);

  ASSERT_TRUE(list.SaveToFile(path));
  // The session line comes from the device's own SaveSettings(0); the test checks only that it
  // starts with the name and embeds it verbatim.
  const std::string session = list.Device(0)->Properties->SaveSettings(0);
  ASSERT_EQ(session.rfind("<session DeviceName=\"" + kPumpCp1251 + "\" ", 0), 0u) << session;
  EXPECT_EQ(Read(),
            "<Varnuxel ThreadOnPort=\"False\" ErrorMngrDisabled=\"False\" "
            "GeneralCommandInterval=\"6000\" AutoRunServer=\"-1\" CheckServerInterval=\"60\" "
            "RAPEnabled=\"False\" RAPPort=\"6042\" >\r\n"
            "   <device>\r\n"
            "      " +
                session +
                "\r\n"
                "   </device>\r\n"
                "</Varnuxel>\r\n");
  // Nothing but the file itself is left beside it.
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"Orlimbex.cfg"});

  TDeviceList reloaded(factory, nullptr);
  ASSERT_TRUE(reloaded.LoadFromFile(path)) << reloaded.LoadFailure;
  ASSERT_EQ(reloaded.GetCount(), 1);
  EXPECT_EQ(reloaded.Device(0)->DeviceName, kPumpCp1251);
}

// Covers two failures: a parent directory that does not exist, and a target that is a folder.
TEST_F(DeviceListTest, AFailedSaveLeavesNothingBehind) {
  list.AddNewDevice();
  EXPECT_FALSE(list.SaveToFile(directory + "/missing/Orlimbex.cfg"));
  // The target is a folder: the rename over it fails after the temporary file was written.
  fs::create_directory(path);
  EXPECT_FALSE(list.SaveToFile(path));
  EXPECT_EQ(DirectoryNames(), std::vector<std::string>{"Orlimbex.cfg"});
  EXPECT_TRUE(fs::is_directory(path));
}

// Letter case is ignored but nothing else, so "Pum" and " Pump" find nothing. With two devices at
// address 2, "pUmP" finds B, the earlier one in file order.
TEST_F(DeviceListTest, FindByRoutingAddressIgnoresTheLetterCaseOfThePrefix) {
  Write("<Varnuxel>" + Entry("A", "RoutingPrefix=\"Pump\" DeviceAddress=\"1\"") +
        Entry("B", "RoutingPrefix=\"pump\" DeviceAddress=\"2\"") +
        Entry("C", "RoutingPrefix=\"PUMP\" DeviceAddress=\"2\"") + "</Varnuxel>");
  ASSERT_TRUE(list.LoadFromFile(path)) << list.LoadFailure;
  struct Case {
    const char* prefix;
    int32_t address;
    const char* found;  // null: none
  };
  for (const Case& c : {Case{"PUMP", 1, "A"}, Case{"pUmP", 2, "B"}, Case{"Pump", 3, nullptr},
                        Case{"Pum", 1, nullptr}, Case{" Pump", 1, nullptr}}) {
    SCOPED_TRACE(std::string(c.prefix) + " " + std::to_string(c.address));
    const TDeviceRecord* record = list.FindByRoutingAddress(c.prefix, c.address);
    if (c.found == nullptr) {
      EXPECT_EQ(record, nullptr);
    } else {
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->Device->DeviceName, c.found);
    }
  }
}

// A project list makes a TCP connection for TCP/IP and TCP/RTU only; any other text, including
// lowercase or empty, gets RS232. A plain TDeviceList makes none.
TEST_F(DeviceListTest, CreateConnectionPicksTheTransportByTheExactConnectionType) {
  struct Case {
    const char* type;
    bool tcp;
  };
  TProjectDeviceList project(factory, nullptr);
  TDevicePropertyList properties;
  properties.SetDefaults();
  for (const Case& c : {Case{"TCP/IP", true}, Case{"TCP/RTU", true}, Case{"RS232", false},
                        Case{"tcp/ip", false}, Case{"", false}}) {
    SCOPED_TRACE(c.type);
    properties.SetValue("TypeOfConnection", c.type, kPropertyKindList);
    const std::unique_ptr<TQuorvantisConnection> connection = project.CreateConnection(properties);
    EXPECT_EQ(dynamic_cast<TQVTCPConnection*>(connection.get()) != nullptr, c.tcp);
    EXPECT_EQ(dynamic_cast<TRS232_Connection*>(connection.get()) != nullptr, !c.tcp);
    EXPECT_EQ(list.CreateConnection(properties), nullptr);
  }

  // FreeConnection clears the member, and CloseConnection still succeeds when no connection is
  // left.
  project.Connection = project.CreateConnection(properties);
  EXPECT_TRUE(project.CloseConnection());
  EXPECT_TRUE(project.FreeConnection(project.Connection));
  EXPECT_EQ(project.Connection, nullptr);
  EXPECT_TRUE(project.CloseConnection());
}

// A kernel segment under a test-owned name, removed again whatever happens.
class PendingCommandTest : public DeviceListTest {
 protected:
  void SetUp() override {
    DeviceListTest::SetUp();
    // layout::SegmentSize(0) and the same 0 for the intercom must agree, so the commands block
    // lies right after variables area 0.
    memory_ = TSharedMemory::Create(name_, layout::SegmentSize(0));
    ASSERT_NE(memory_, nullptr);
    intercom_ = std::make_unique<TIntercomInterface>(name_, 0);
    ASSERT_TRUE(intercom_->Connected());
    block_ = TSharedBlock(memory_->Data(), memory_->Size())
                 .Sub(layout::VariablesEnd(0) + layout::commands::kOffsetAfterVariables,
                      layout::commands::kSize);
  }
  // The intercom is released before the memory it maps, then Remove unlinks the name so a failed
  // test leaves no segment behind.
  void TearDown() override {
    intercom_.reset();
    memory_.reset();
    TSharedMemory::Remove(name_);
    DeviceListTest::TearDown();
  }

  void Post(const std::string& domain, int32_t device, int32_t count, uint8_t state) {
    block_.WriteShortText(layout::commands::kDomain, domain);
    block_.WriteInt32(layout::commands::kDevice, device);
    block_.WriteInt32(layout::commands::kRecordCount, count);
    block_.WriteByte(layout::commands::kState, state);
  }

  // The process id keeps concurrent test runs from sharing a segment.
  std::string name_ = "/orlimbex-device-list-test-" + std::to_string(getpid());
  std::unique_ptr<TSharedMemory> memory_;
  std::unique_ptr<TIntercomInterface> intercom_;
  TSharedBlock block_;
};

// B's prefix keeps its blanks, so " pump " matches it while "PUMP" matches A. An index is given
// only for state kPosted with a record count above zero; otherwise the result is -1.
TEST_F(PendingCommandTest, FindsTheDeviceThePostedCommandAddresses) {
  Write("<Varnuxel>" + Entry("A", "RoutingPrefix=\"Pump\" DeviceAddress=\"1\"") +
        Entry("B", "RoutingPrefix=\" pump \" DeviceAddress=\"2\"") + "</Varnuxel>");
  TDeviceList withKernel(factory, intercom_.get());
  ASSERT_TRUE(withKernel.LoadFromFile(path)) << withKernel.LoadFailure;

  struct Case {
    const char* domain;
    int32_t device;
    int32_t count;
    uint8_t state;
    int32_t index;
  };
  const Case cases[] = {
      {"PUMP", 1, 1, layout::commands::kPosted, 0},  {" pump ", 2, 3, layout::commands::kPosted, 1},
      {"PUMP", 3, 1, layout::commands::kPosted, -1}, {"VALVE", 1, 1, layout::commands::kPosted, -1},
      {"PUMP", 1, 0, layout::commands::kPosted, -1}, {"PUMP", 1, 1, layout::commands::kTaken, -1},
      {"PUMP", 1, 1, layout::commands::kDone, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + " " + std::to_string(c.device) + " count " +
                 std::to_string(c.count) + " state " + std::to_string(c.state));
    Post(c.domain, c.device, c.count, c.state);
    EXPECT_EQ(withKernel.PendingCommandIndex(), c.index);
  }

  // A driver that ignores the address serves any posted command with its first device.
  factory.ignoreCommandAddress = true;
  Post("VALVE", 9, 1, layout::commands::kPosted);
  EXPECT_EQ(withKernel.PendingCommandIndex(), 0);
  Post("VALVE", 9, 1, layout::commands::kTaken);
  EXPECT_EQ(withKernel.PendingCommandIndex(), -1);

  // list was constructed without an intercom; even holding withKernel's devices it reports -1 for
  // a matching posted command.
  list.AssignDevices(&withKernel);
  Post("PUMP", 1, 1, layout::commands::kPosted);
  EXPECT_EQ(list.PendingCommandIndex(), -1);
}

}  // namespace
}  // namespace orlimbex
