/*
 * Runs one scripted device named Pump, under prefix PLANT, through read cycles and commands over a
 * scripted line. The fixture wires a factory, a list on that line and a driver context whose
 * errors go to a recording reporter. Each test sets the line's replies, calls ReadDeviceData or
 * ExecuteCommand, then checks the frames written, the values received, the connection's opens and
 * closes, and the CP1251 logs read back as UTF-8. The kernel fixture adds a shared segment holding
 * two of the device's tags, so the link-state tag and the imitator can be read back from its
 * dynamic variables.
 */
#include "engine/Device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/Cp1251.h"
#include "engine/DeviceFactory.h"
#include "engine/DeviceList.h"
#include "kernel/DriverErrorClass.h"
#include "kernel/IntercomInterface.h"
#include "kernel/SharedLayout.h"
#include "kernel/VariableIndex.h"
#include "tests/support/ScriptedDevice.h"
#include "tools/kernelside/KernelSegment.h"
#include "transport/QuorvantisConnection.h"

namespace orlimbex {
namespace {

using test::Line;
using test::RecordingReporter;
using test::ScriptedDevice;
using test::ScriptedFactory;
using test::ScriptedList;

class DeviceTest : public ::testing::Test {
 protected:
  // Create has to run before Properties is touched. Only ApplyProperties turns the values set
  // there into the device's fields, as the properties test shows.
  DeviceTest() : list_(factory_, line_), device_(&context_) {
    context_.DriverErrors = &reporter_;
    device_.Create();
    device_.Properties->SetValue("DeviceName", "Pump", kPropertyKindText);
    device_.Properties->SetValue("RoutingPrefix", "PLANT", kPropertyKindText);
    device_.ApplyProperties();
  }

  // The terminals hold CP1251 text; converting to UTF-8 lets it be compared with the Cyrillic
  // literals in this source.
  std::string Terminal() const { return Utf8FromCp1251(device_.RequestTerminal->GetText()); }
  std::string Commands() const { return Utf8FromCp1251(device_.CommandTerminal->GetText()); }

  // Members are built in declaration order, so line_ and factory_ exist before list_ takes them,
  // and context_ before device_ takes its address.
  Line line_;
  ScriptedFactory factory_;
  ScriptedList list_;
  TDriverContext context_;
  RecordingReporter reporter_;
  ScriptedDevice device_;
  TReceiveVariables receiver_;
};

TEST_F(DeviceTest, AGoodCycleLogsEveryStepAndClosesTheTcpLikeConnection) {
  // One reply per read: index i is sent as "R" followed by i and answered by "OK" followed by i,
  // as the expected log shows.
  line_.replies = {"OK0", "OK1"};
  EXPECT_TRUE(device_.ReadDeviceData(list_, receiver_));
  EXPECT_EQ(line_.writes, (std::vector<std::string>{"R0", "R1"}));
  EXPECT_EQ(receiver_.GetCount(), 2);
  EXPECT_EQ(line_.closes, 1);
  const std::string expected =
      "---- START DATA READING.... ----\r\n"
      "Опрашивается устройство: Pump\r\n"
      "\r\nCONNECTION ----------------\r\n"
      "Start connection procedure...\r\nEnd connection procedure...\r\n"
      "CONNECTION OK --------------\r\n\r\n"
      "\r\nREADING DATA --------------\r\n"
      "Write to device: Index=0 (52)(30)\r\nData write OK\r\n"
      "Read from device: Length=3 (4F)(4B)(30)\r\n----- End of rereading data. -----\r\n"
      "Write to device: Index=1 (52)(31)\r\nData write OK\r\n"
      "Read from device: Length=3 (4F)(4B)(31)\r\n----- End of rereading data. -----\r\n"
      "READING OK --------------\r\n\r\n"
      "\r\nDICSONNECTING -----------\r\n"
      "Запрос обработан. Время обработки: N\r\n"
      "---- END DATA READING.... ----";
  // The cycle's duration varies; the rest of the log must match to the byte.
  std::string terminal = Terminal();
  const std::string marker = "обработки: ";
  // The marker's size is counted in UTF-8 bytes, so digits is the first byte after the space. For
  // "обработки: 17\r\n" the loop stops at '\r' and the number becomes "N".
  const std::size_t digits = terminal.find(marker) + marker.size();
  std::size_t end = digits;
  while (end < terminal.size() && terminal[end] >= '0' && terminal[end] <= '9')
    ++end;
  terminal.replace(digits, end - digits, "N");
  EXPECT_EQ(terminal, expected);
  EXPECT_TRUE(device_.Linked);
}

TEST_F(DeviceTest, ARejectedReplyIsCompletedByRereading) {
  // "O" alone is rejected, and the next read adds "K0". The second log line shows Length=3, so the
  // reread keeps the bytes already received.
  line_.replies = {"O", "K0", "OK1"};
  EXPECT_TRUE(device_.ReadDeviceData(list_, receiver_));
  EXPECT_NE(Terminal().find("Read from device: Length=1 (4F)\r\nRead from device: Length=3 "),
            std::string::npos);
}

TEST_F(DeviceTest, FailuresEndTheCycleWithTheirLines) {
  struct Case {
    std::deque<std::string> replies;
    const char* line;
    int values;
  } cases[] = {
      {{"OK0"}, "Device not responded.", 1},
      {{"O"}, "!!!Invalid received data!. Index = 0 Code = -12 Length = 1", 0},
      {{"XX", "YY"}, "!!!Invalid received data!. Index = 0 Code = -12 Length = 4", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    line_.replies = c.replies;
    // Values are cleared so each case counts only its own.
    receiver_.FreeAll();
    EXPECT_FALSE(device_.ReadDeviceData(list_, receiver_));
    EXPECT_NE(Terminal().find(c.line), std::string::npos) << Terminal();
    EXPECT_NE(Terminal().find("Ошибка доступа к устройству. Время обработки: "), std::string::npos);
    // A failed cycle still leaves the connection closed.
    EXPECT_FALSE(list_.Connection->IsOpen());
    EXPECT_EQ(receiver_.GetCount(), c.values);
  }
}

// A line that returns what it is sent: no reply can begin with the read itself. The cycle
// fails without a value and says, once per line in the reports, to set echo=1; from then on a
// command whose reply only repeats its own frame is not taken for done either.
TEST_F(DeviceTest, ARequestComingBackIsNoReplyAndTheLineIsNamed) {
  // The port name is what the echo hint below names.
  device_.Properties->SetValue("RS232Port", "com4", kPropertyKindText);
  device_.ApplyProperties();
  const std::string hint =
      "Линия com4 возвращает отправленные запросы (эхо): задайте echo=1 в разделе [port com4] "
      "файла настроек драйвера (.ini).";
  for (int cycle = 0; cycle < 2; ++cycle) {
    // The reply starts with the request frame "R0" itself, which the cycle rejects with code -14
    // rather than reading "OK0" after it.
    line_.replies = {"R0OK0", "OK1"};
    EXPECT_FALSE(device_.ReadDeviceData(list_, receiver_));
    EXPECT_NE(Terminal().find(hint + "\r\n!!!Invalid received data!. Index = 0 Code = -14"),
              std::string::npos)
        << Terminal();
  }
  EXPECT_EQ(receiver_.GetCount(), 0);
  // Two failing cycles, yet the hint reaches the reporter once, prefixed with the device name.
  EXPECT_EQ(reporter_.reports, (std::vector<std::string>{"-1 Pump: " + hint}));

  // The line hands back the command frame "C0" first. After the echo finding, that is not taken
  // for the command's reply.
  line_.replies = {"C0", "ACK"};
  uint8_t state = 0;
  EXPECT_FALSE(device_.ExecuteCommand(list_, TCommandRecord{}, receiver_, state));
  EXPECT_EQ(state, 1);
  EXPECT_NE(Commands().find(hint), std::string::npos) << Commands();
}

TEST_F(DeviceTest, AConnectionThatWillNotOpenIsReportedAndReplacedNextTime) {
  // With the open failing, no CONNECTION section is logged, and the reporter gets the error
  // without the device name.
  line_.openSucceeds = false;
  EXPECT_FALSE(device_.ReadDeviceData(list_, receiver_));
  EXPECT_NE(Terminal().find("Ошибка установки соединения с устройством."), std::string::npos);
  EXPECT_EQ(reporter_.reports,
            (std::vector<std::string>{"-1 Ошибка установки соединения с устройством."}));
  EXPECT_EQ(Terminal().find("CONNECTION"), std::string::npos);
  line_.openSucceeds = true;
  line_.replies = {"OK0", "OK1"};
  EXPECT_TRUE(device_.ReadDeviceData(list_, receiver_));
  EXPECT_EQ(line_.objects, 3);  // the first, the failed one's replacement, and a fresh one
}

TEST_F(DeviceTest, ASerialLikeConnectionStaysOpenUntilItsSettingsChange) {
  // The line stays open between cycles. Only a settings change makes the list close it and open a
  // new one.
  line_.closeAfterCycle = false;
  line_.replies = {"OK0", "OK1", "OK0", "OK1", "OK0", "OK1"};
  EXPECT_TRUE(device_.ReadDeviceData(list_, receiver_));
  EXPECT_TRUE(device_.ReadDeviceData(list_, receiver_));
  EXPECT_EQ(line_.opens, 1);
  line_.settingsChanged = true;
  EXPECT_TRUE(device_.ReadDeviceData(list_, receiver_));
  EXPECT_EQ(line_.opens, 2);
  EXPECT_EQ(line_.closes, 1);
}

TEST_F(DeviceTest, CommandsEndWithTheirStateAndAClosedConnection) {
  struct Case {
    std::deque<std::string> replies;
    bool refuse;
    bool result;
    uint8_t state;
    int writes;
  } cases[] = {
      {{"ACK", "ACK"}, false, true, 1, 2},
      {{"ACK", "NAK"}, false, false, 2, 2},
      {{"ACK"}, false, false, 1, 2},
      {{}, true, false, 2, 0},
  };
  for (const Case& c : cases) {
    // Each case is traced as writes × 10 + state, for example 21 for two writes ending in state 1.
    SCOPED_TRACE(c.writes * 10 + c.state);
    line_.replies = c.replies;
    line_.writes.clear();
    device_.refuseCommand = c.refuse;
    // Cleared so the search below sees only this case's outcome.
    device_.CommandTerminal->Clear();
    uint8_t state = 0;
    EXPECT_EQ(device_.ExecuteCommand(list_, TCommandRecord{}, receiver_, state), c.result);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(static_cast<int>(line_.writes.size()), c.writes);
    EXPECT_FALSE(list_.Connection->IsOpen());
    EXPECT_NE(Commands().find(c.result ? "Команда успешно обработана."
                                       : "Команда устройством не обработана."),
              std::string::npos);
  }
  // A refused command is no sign of a lost link.
  EXPECT_EQ(device_.FailCount, 0);
}

TEST_F(DeviceTest, PropertiesConvertWithTheirFallbacks) {
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {{"TimeOut", "abc"},
               {"Enabled", "yes"},
               {"DeviceAddress", ""},
               {"RS232Parity", "x"},
               {"VarBlockCommand", "  Block.Tag "}};
  for (const Case& c : cases)
    device_.Properties->SetValue(c.name, c.value, 0);
  // Set beforehand to show that ApplyProperties resets the index to -1.
  device_.BlockTagIndex = 7;
  device_.ApplyProperties();
  EXPECT_EQ(device_.TimeOut, 1000);
  EXPECT_FALSE(device_.Enabled);
  EXPECT_EQ(device_.DeviceAddress, -1);
  EXPECT_EQ(device_.RS232Parity, 0);
  EXPECT_EQ(device_.VarBlockCommand, "Block.Tag");
  EXPECT_EQ(device_.BlockTagIndex, -1);
  device_.Properties->SetValue("Enabled", "1", 2);
  device_.ApplyProperties();
  EXPECT_TRUE(device_.Enabled);

  // Settings that are only blanks are refused, and the properties fall back to their defaults,
  // DeviceName "New device" among them.
  EXPECT_FALSE(device_.LoadSettings("   "));
  EXPECT_EQ(device_.Properties->GetValue("DeviceName", ""), "New device");
  EXPECT_TRUE(device_.LoadSettings("<SESSION DeviceName=\"Boiler\" TimeOut=\"250\" />"));
  EXPECT_EQ(device_.DeviceName, "Boiler");
  EXPECT_EQ(device_.TimeOut, 250);
  EXPECT_TRUE(device_.Enabled);  // absent from the element: the default TRUE
  std::vector<std::string> lines;
  EXPECT_TRUE(device_.SaveSettings(6, lines));
  ASSERT_EQ(lines.size(), 1u);
  // rfind at position 0 tests a prefix: six spaces of indent and a lowercase element name.
  EXPECT_EQ(lines[0].rfind("      <session DeviceName=\"Boiler\" ", 0), 0u);
}

// A kernel segment with the device's tags, for link tags and the imitator.
class DeviceKernelTest : public DeviceTest {
 protected:
  void SetUp() override {
    std::vector<TTagDefinition> tags(2);
    // The address strings carry the device's prefix PLANT, DEVICE=1 and ADDRESS 0 or 1, matching
    // the DeviceAddress set below. The two ranges are 0..10 and -5..5.
    tags[0] = {"Pump.Speed", "PLANT:DEVICE=1;ADDRESS=0", 0, 10, 0, 0, 0, 1};
    tags[1] = {"Pump.Level", "PLANT:DEVICE=1;ADDRESS=1", -5, 5, 0, 0, 1, 2};
    segment_ = TKernelSegment::Create(name_, tags, "", 0);
    ASSERT_NE(segment_, nullptr);
    intercom_ = std::make_unique<TIntercomInterface>(name_, 0);
    ASSERT_TRUE(intercom_->Connected());
    index_ = std::make_unique<TVariableIndex>(intercom_.get(), &reporter_);
    ASSERT_TRUE(index_->Build());
    context_.Intercom = intercom_.get();
    context_.VariableIndex = index_.get();
    device_.Properties->SetValue("DeviceAddress", "1", 1);
    // The tag is given in lower case, while LinkTag searches for "PUMP.LINK".
    device_.Properties->SetValue("VarConnectStateName", "pump.link", 5);
    device_.ApplyProperties();
  }
  void TearDown() override {
    // Teardown runs in reverse of setup, and the segment is then removed by name so it does not
    // outlive the test.
    index_.reset();
    intercom_.reset();
    segment_.reset();
    TKernelSegment::Remove(name_);
  }
  // The dynamic variable's value, or nothing when it was never written.
  std::optional<int32_t> LinkTag() const {
    // The dynamic block sits right after the two tags' variables, so its start depends on the tag
    // count passed to VariablesEnd.
    const std::size_t start = layout::VariablesEnd(2) + layout::dynamic::kOffsetAfterVariables;
    const auto memory = TSharedMemory::OpenExisting(name_);
    const TSharedBlock dynamic =
        TSharedBlock(memory->Data(), memory->Size()).Sub(start, layout::dynamic::kSize);
    for (int32_t i = 0; i < dynamic.ReadInt32(layout::dynamic::kCount); ++i) {
      const std::size_t record = layout::dynamic::kRecordsStart + layout::dynamic::kRecordSize * i;
      // Each record starts with its name as short text; the value lies at a fixed offset past it.
      if (dynamic.ReadShortText(record) == "PUMP.LINK") {
        return dynamic.ReadInt32(record + layout::dynamic::kValue);
      }
    }
    return std::nullopt;
  }

  // The process id keeps segments of test runs going on at the same time apart.
  std::string name_ = "/orlimbex-device-test-" + std::to_string(getpid());
  std::unique_ptr<TKernelSegment> segment_;
  std::unique_ptr<TIntercomInterface> intercom_;
  std::unique_ptr<TVariableIndex> index_;
};

TEST_F(DeviceKernelTest, TheLinkIsLostAfterRetryCountPlusOneFailuresAndReportedOnce) {
  line_.openSucceeds = false;
  // The first three failed cycles leave the link tag unwritten.
  for (int cycle = 1; cycle <= 3; ++cycle) {
    EXPECT_FALSE(device_.ReadDeviceData(list_, receiver_));
    EXPECT_FALSE(LinkTag().has_value()) << cycle;
  }
  reporter_.reports.clear();
  // The fourth failure writes 1 to the link tag and reports the lost link. The fifth adds only its
  // own failure report.
  EXPECT_FALSE(device_.ReadDeviceData(list_, receiver_));
  EXPECT_EQ(LinkTag(), 1);
  EXPECT_EQ(reporter_.reports.back(), "-1 Pump: Потеря связи с устройством.");
  const std::size_t reports = reporter_.reports.size();
  EXPECT_FALSE(device_.ReadDeviceData(list_, receiver_));
  EXPECT_EQ(reporter_.reports.size(), reports + 1);  // only the cycle's own report
  line_.openSucceeds = true;
  line_.replies = {"OK0", "OK1"};
  EXPECT_TRUE(device_.ReadDeviceData(list_, receiver_));
  // A good cycle puts the tag back to 0.
  EXPECT_EQ(LinkTag(), 0);
}

TEST_F(DeviceKernelTest, TheImitatorSweepsEachTagThroughItsRangeWithoutALine) {
  context_.ImitatorMode = true;
  context_.StateChangeMode = true;
  std::vector<float> speeds;
  std::vector<int32_t> links;
  // Speed moves in steps of one hundredth of its 0..10 range: 0.1 at cycle 1 and 10 at cycle 100,
  // then back to 0 at cycle 101. Level follows the same pattern, so its last value, at cycle 102,
  // is -5 + 0.1 = -4.9.
  for (int cycle = 0; cycle < 103; ++cycle) {
    receiver_.FreeAll();
    ASSERT_TRUE(device_.ReadDeviceData(list_, receiver_));
    ASSERT_EQ(receiver_.GetCount(), 2);
    speeds.push_back(receiver_.Item(0)->Value);
    if (cycle < 3) links.push_back(LinkTag().value_or(-9));
  }
  EXPECT_EQ(speeds[0], 0.0f);
  EXPECT_FLOAT_EQ(speeds[1], 0.1f);
  EXPECT_FLOAT_EQ(speeds[100], 10.0f);
  EXPECT_EQ(speeds[101], 0.0f);
  EXPECT_FLOAT_EQ(receiver_.Item(1)->Value, -4.9f);
  EXPECT_EQ(links, (std::vector<int32_t>{0, 0, 1}));  // 1 then 0 from the toggle, 0 once more
  EXPECT_TRUE(line_.writes.empty());
  // In imitator mode no connection object is ever made, and nothing is written to the line.
  EXPECT_EQ(line_.objects, 0);
  EXPECT_NE(Terminal().find("Imitator start action:\r\nPump.Speed = "), std::string::npos);
}

}  // namespace
}  // namespace orlimbex
