/*
 * Tests TModbus_Device at three levels. First, its hooks build and check frames on the shared
 * kDescription with no kernel behind them. Second, disabling the device re-queues tags from a
 * kernel segment's index. Third, whole read cycles and commands run over TCP against a devsim
 * child process. ASCII Modbus frames are assembled by Frame and ReadReply here; decoded values
 * collect in a TReceiveVariables and diagnostics in TTerminalDataClass logs, which Delivered and
 * Lines flatten for comparison. Every fixture loads the description before making a device, and
 * the tests call ApplyProperties after each property change before the device is used.
 */
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/Cp1251.h"
#include "description/EDDModbusFile.h"
#include "engine/DeviceFactory.h"
#include "engine/DeviceList.h"
#include "eval/Evaluation.h"
#include "kernel/IntercomInterface.h"
#include "kernel/SharedBlock.h"
#include "kernel/SharedLayout.h"
#include "kernel/VariableIndex.h"
#include "modbus/ModbusDevice.h"
#include "modbus/ModbusFrame.h"
#include "modbus/ModbusProperty.h"
#include "platform/SharedMemory.h"
#include "tests/support/DevSimProcess.h"
#include "transport/QVTCPConnection.h"

namespace orlimbex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Values = std::vector<std::pair<int32_t, float>>;

// One description serves every test: three requests and commands for each way a command can
// go (two actions with a pause, a read function, a failing formula, a 32-bit write).
const char kDescription[] =
    "<EDDV3_Quorvantis><device name=\"default\"><requestlist>"
    "<request name=\"holding\" address=\"0\" size=\"2\" function=\"3\"><datablock>"
    "<item type=\"word\" proc=\"value\" qvaddress=\"1\"/>"
    "<item type=\"smallint\" proc=\"value\" qvaddress=\"2\"/></datablock></request>"
    "<request name=\"input\" address=\"100\" size=\"2\" function=\"4\"><datablock>"
    "<item type=\"longint\" proc=\"value\" qvaddress=\"3\"/></datablock></request>"
    "<request name=\"coils\" address=\"256\" size=\"8\" function=\"1\"><datablock>"
    "<item type=\"byte\" proc=\"bitset\" qvaddress=\"10\"/></datablock></request>"
    "</requestlist><commands>"
    "<command type=\"word\" qvaddress=\"50\">"
    "<write address=\"10\" function=\"6\" expression=\"%VALUE%*2\"/>"
    "<write address=\"20\" function=\"16\" sleep=\"300\"/></command>"
    "<command type=\"word\" qvaddress=\"51\"><write address=\"10\" function=\"3\"/></command>"
    "<command type=\"word\" qvaddress=\"52\">"
    "<write address=\"10\" function=\"6\" expression=\"%VALUE%/\"/></command>"
    "<command type=\"word\" qvaddress=\"53\"><write address=\"10\" function=\"16\"/></command>"
    "</commands></device>"
    // A second item that cannot take its value: decoding stops after the first one.
    "<device name=\"halfway\"><requestlist>"
    "<request name=\"holding\" address=\"0\" size=\"2\" function=\"3\"><datablock>"
    "<item type=\"word\" proc=\"value\" qvaddress=\"1\"/>"
    "<item type=\"word\" proc=\"value\" qvaddress=\"2\" expression=\"%VALUE%*1e12\"/>"
    "</datablock></request></requestlist></device></EDDV3_Quorvantis>";

// ":" + body + LRC + CR LF.
std::string Frame(const std::string& hexBody) {
  // The LRC is computed by CalcLRC over the text so far, colon included, and appended as two hex
  // digits.
  std::string frame = ":" + hexBody;
  frame += ByteToHex(CalcLRC(frame));
  return frame + "\r\n";
}

// Two hex digits per byte, so "\x00\x07" becomes "0007".
std::string Hex(const std::string& bytes) {
  std::string hex;
  for (const char c : bytes)
    hex += ByteToHex(static_cast<uint8_t>(c));
  return hex;
}

// Slave address, function, byte count, then the data: ReadReply(1, 3, "\0\1\0\2") has the body
// "010304" followed by "00010002". The count is cast to one byte.
std::string ReadReply(uint8_t address, uint8_t function, const std::string& data) {
  return Frame(ByteToHex(address) + ByteToHex(function) +
               ByteToHex(static_cast<uint8_t>(data.size())) + Hex(data));
}

std::string Utf8(const std::string& cp1251) {
  return Utf8FromCp1251(cp1251);
}

// Values as (Address, Value) pairs in the order the receiver holds them.
Values Delivered(const TReceiveVariables& receiver) {
  Values values;
  for (int32_t i = 0; i < receiver.GetCount(); ++i)
    values.emplace_back(receiver.Item(i)->Address, receiver.Item(i)->Value);
  return values;
}

// An empty log gives no lines rather than one empty line; whatever follows the last CR LF becomes
// the final line.
std::vector<std::string> Lines(const TTerminalDataClass& terminal) {
  std::vector<std::string> lines;
  const std::string text = terminal.GetText();
  if (text.empty()) return lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  lines.push_back(text.substr(start));
  return lines;
}

// Tag id 7, domain OVEN, device 1 and string address S1 are fixed and reappear in the command log
// that the tests check.
TCommandRecord Command(int32_t tagAddress, float value) {
  TCommandRecord record;
  record.SetTagId(7);
  record.SetDomain("OVEN");
  record.SetDevice(1);
  record.SetTagAddress(tagAddress);
  record.SetTagStringAddress("S1");
  record.SetValue(value);
  return record;
}

// A device on its description, with no kernel behind it.
class ModbusDeviceTest : public ::testing::Test {
 protected:
  // The description must be loaded before MakeDevice, since the device reads it through the
  // context.
  void SetUp() override {
    ASSERT_TRUE(file.LoadFromStrings({kDescription}));
    context.DeviceDescriptionFile = &file;
    device = MakeDevice(&context);
  }

  // Static, so that a test can remake the device on another context; it sets slave address 1 and
  // prefix OVEN before applying.
  static std::unique_ptr<TModbus_Device> MakeDevice(const TDriverContext* driverContext) {
    auto made = std::make_unique<TModbus_Device>(driverContext);
    made->Create();
    made->Properties->SetValue("DeviceAddress", "1", kPropertyKindInteger);
    made->Properties->SetValue("RoutingPrefix", "OVEN", kPropertyKindText);
    made->ApplyProperties();
    return made;
  }

  // Selects which named device in the description file the device uses.
  void UseDescription(const std::string& name) {
    device->Properties->SetValue("RequestType", name, kPropertyKindList);
    device->ApplyProperties();
  }

  // The frame starts as "stale", so an empty result proves the hook cleared it.
  std::string ReadFrame(int32_t index, bool& expectReply) {
    std::string frame = "stale";
    device->BuildReadRequest(connection, index, expectReply, &log, frame);
    return frame;
  }

  // Every step, including those that build nothing or are refused, is expected to ask for a reply.
  std::string CommandFrame(int32_t step, const TCommandRecord& record) {
    bool expectReply = false;
    std::string frame = "stale";
    device->BuildCommandRequest(connection, step, record, receiver, expectReply, &log, frame);
    EXPECT_TRUE(expectReply);
    return frame;
  }

  // Decodes `data` with a request whose data block holds `items`.
  int32_t Decode(const std::string& items, const std::string& data) {
    auto owner = std::make_unique<TEDDModbusFile>();
    EXPECT_TRUE(owner->LoadFromStrings(
        {"<EDDV3_Quorvantis><device name=\"d\"><requestlist>"
         "<request name=\"r\" address=\"0\" size=\"1\"><datablock>" +
         items + "</datablock></request></requestlist></device></EDDV3_Quorvantis>"}));
    const TDeviceDescription* description = owner->FindDevice("d");
    if (description == nullptr) return 1;
    return device->DecodeReceivedData(*description->Requests.Request(0), data, receiver, &log);
  }

  TEDDModbusFile file;
  TDriverContext context;
  std::unique_ptr<TModbus_Device> device;
  TQVTCPConnection connection{TDevicePropertyList()};  // never opened: the hooks only pass it on
  TReceiveVariables receiver;
  TTerminalDataClass log;
};

TEST_F(ModbusDeviceTest, PropertiesNameTheDescriptionAndOneReread) {
  // A fresh device uses the description "default" and has no pending sleep.
  EXPECT_EQ(device->DescriptionName, "default");
  EXPECT_EQ(device->PendingSleep, 0);
  // Applying properties resets RereadCount to 1, whatever it was before.
  device->RereadCount = 5;
  UseDescription("Boiler");
  EXPECT_EQ(device->DescriptionName, "Boiler");
  EXPECT_EQ(device->RereadCount, 1);
  EXPECT_NE(dynamic_cast<TModbus_Property*>(device->Properties.get()), nullptr);
}

TEST_F(ModbusDeviceTest, LogFrameShowsTheLineEndAsText) {
  // Only CR LF pairs become text; the lone CR and LF are written through as they are.
  device->LogFrame(true, false, "Write: ", ":01\r\nA\rB\n\r\n", &log);
  EXPECT_EQ(log.GetText(), "Write: :01(CRLF)A\rB\n(CRLF)");
  device->LogFrame(true, false, "Write: ", ":01", nullptr);  // no log, nothing to do
}

TEST_F(ModbusDeviceTest, OneReadFramePerRequestThenNone) {
  // Index 0 is holding (function 3, address 0, two registers), index 1 is input (address 100 =
  // 0x64), index 2 is coils (address 256 = 0x0100, size 8); index 3 is past the three requests and
  // gives an empty frame.
  const char* expected[] = {":010300000002FA\r\n", ":01040064000295\r\n", ":010101000008F5\r\n",
                            ""};
  for (int32_t index = 0; index < 4; ++index) {
    SCOPED_TRACE(index);
    bool expectReply = false;
    EXPECT_EQ(ReadFrame(index, expectReply), expected[index]);
    EXPECT_TRUE(expectReply);
  }
  EXPECT_EQ(log.GetText(), "");
}

TEST_F(ModbusDeviceTest, WithoutItsDescriptionNothingIsRead) {
  // "Default" does not match "default", so there is no request list: one log line, no frame, no
  // reply expected.
  UseDescription("Default");  // names match in their exact letter case only
  bool expectReply = true;
  EXPECT_EQ(ReadFrame(0, expectReply), "");
  EXPECT_FALSE(expectReply);
  EXPECT_EQ(Utf8(log.GetText()), "Список запросов к устройству не определен!");
  // Without the description even a well-formed reply yields kReplyInternalFailure.
  EXPECT_EQ(device->CheckReadReply(connection, 0, ReadReply(1, 3, std::string("\0\1\0\2", 4)),
                                   receiver, nullptr),
            kReplyInternalFailure);

  // No description file at all: silently nothing.
  TDriverContext bare;
  // A context without a description file fails in the same way but writes nothing to the log.
  device = MakeDevice(&bare);
  log.Clear();
  EXPECT_EQ(ReadFrame(0, expectReply), "");
  EXPECT_EQ(device->CheckReadReply(connection, 0, ReadReply(1, 3, std::string("\0\1\0\2", 4)),
                                   receiver, &log),
            kReplyInternalFailure);
  EXPECT_EQ(log.GetText(), "");
  EXPECT_EQ(receiver.GetCount(), 0);
}

TEST_F(ModbusDeviceTest, EveryTypeCodeReadsItsBytes) {
  // The type code, its bytes, the value expected, and the type name reported when the data ends
  // before the item.
  struct Case {
    const char* type;
    std::string bytes;
    double value;
    const char* readError;  // when the data ends before the item
  };
  // Traced: word FF FE is 65534, smallint is -2, longint 00 01 00 02 is 0x00010002 = 65538. Single
  // takes its low word first, so 00 00 3F C0 forms 0x3FC00000 = 1.5. 32s_swap 00 02 FF FF forms
  // 0xFFFF0002 = -65534, and each swap type reports its base type's name.
  const Case cases[] = {
      {"byte", "\xFE", 254, "btByte"},
      {"shortint", "\x80", -128, "btShortInt"},
      {"smallint", "\xFF\xFE", -2, "btSmallInt"},
      {"word", "\xFF\xFE", 65534, "btWord"},
      {"longint", std::string("\x00\x01\x00\x02", 4), 65538, "btLongInt"},
      {"longword", std::string("\x80\x00\x00\x01", 4), 2147483649.0, "btLongWord"},
      {"single", std::string("\x00\x00\x3F\xC0", 4), 1.5, "btSingle"},
      {"32s_swap", std::string("\x00\x02\xFF\xFF", 4), -65534, "btLongInt"},
      {"32u_swap", std::string("\x00\x01\x80\x00", 4), 2147483649.0, "btLongWord"},
      {"single_swap", std::string("\x3F\xC0\x00\x00", 4), 1.5, "btSingle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    receiver.FreeAll();
    log.Clear();
    const std::string item =
        std::string("<item type=\"") + c.type + "\" proc=\"value\" qvaddress=\"2\"/>";
    EXPECT_EQ(Decode(item, c.bytes), kReplyAccepted);
    EXPECT_EQ(Delivered(receiver), (Values{{2, static_cast<float>(c.value)}}));
    EXPECT_EQ(log.GetText(), "");

    // The same item after a byte, with only that byte in the reply.
    receiver.FreeAll();
    // The byte decodes to 5 and is kept; the item after it finds no bytes left, so decoding ends
    // with kReplyNotAFrame and logs that item's type.
    EXPECT_EQ(Decode("<item type=\"byte\" proc=\"value\" qvaddress=\"1\"/>" + item, "\x05"),
              kReplyNotAFrame);
    EXPECT_EQ(Delivered(receiver), (Values{{1, 5}}));
    EXPECT_EQ(log.GetText(),
              std::string("DecodeReceivedData: ") + c.readError + " Read buffer error.");
  }
}

TEST_F(ModbusDeviceTest, DecodingDeliversByKindAndExpression) {
  std::string formulaError;
  // The evaluator's own message for the same broken formula, so the expected log line does not
  // hard-code it.
  TEvaluation().Evaluation("7/", formulaError);
  ASSERT_FALSE(formulaError.empty());

  // 0x0005 sets bits 0 and 2. bitset delivers one address per bit starting at qvaddress (100 to
  // 115); alarmcode delivers qvaddress times 100 plus the bit (1500 to 1515).
  Values bits100, alarms15;
  for (int32_t n = 0; n < 16; ++n) {
    bits100.emplace_back(100 + n, n == 0 || n == 2 ? 1.0f : 0.0f);
    alarms15.emplace_back(1500 + n, n == 0 || n == 2 ? 1.0f : 0.0f);
  }
  struct Case {
    const char* what;
    std::string items;
    std::string data;
    Values delivered;
    int32_t code;
    std::vector<std::string> log;
  };
  // Further traces: the 21474837 alarm would start at 2147483700, above INT32_MAX, so nothing
  // comes. Subitems work from raw 7: the one without proc delivers nothing, word 3.5 becomes 4,
  // shortint 255 becomes -1, longword -1 becomes 4294967295, and the one without type keeps 1.75.
  // Smallint FF F6 is -10, and /10 gives -1.
  const Case cases[] = {
      {"items take their bytes in order; single takes its high word last",
       "<item type=\"word\" proc=\"value\" qvaddress=\"1\"/>"
       "<item type=\"word\" proc=\"value\" qvaddress=\"2\"/>"
       "<item type=\"single\" proc=\"value\" qvaddress=\"3\"/>",
       std::string("\x00\x01\x00\x02\x00\x00\x3F\xC0", 8),
       {{1, 1}, {2, 2}, {3, 1.5f}},
       kReplyAccepted,
       {}},
      {"surplus bytes are ignored",
       "<item type=\"byte\" proc=\"value\" qvaddress=\"1\"/>",
       "\x05\x06\x07",
       {{1, 5}},
       kReplyAccepted,
       {}},
      {"bitset",
       "<item type=\"word\" proc=\"bitset\" qvaddress=\"100\"/>",
       std::string("\x00\x05", 2),
       bits100,
       kReplyAccepted,
       {}},
      {"alarmcode",
       "<item type=\"word\" proc=\"alarmcode\" qvaddress=\"15\"/>",
       std::string("\x00\x05", 2),
       alarms15,
       kReplyAccepted,
       {}},
      {"alarm addresses beyond 32 bits are dropped",
       "<item type=\"byte\" proc=\"alarmcode\" qvaddress=\"21474837\"/>",
       "\x01",
       {},
       kReplyAccepted,
       {}},
      {"no proc or a negative qvaddress delivers nothing",
       "<item type=\"byte\" qvaddress=\"1\"/><item type=\"byte\" proc=\"value\"/>",
       "\x01\x02",
       {},
       kReplyAccepted,
       {}},
      {"each subitem starts from the raw value and rounds to its own type",
       "<item type=\"word\" proc=\"value\" qvaddress=\"1\" expression=\" %VALUE%*10 \">"
       "<subitem expression=\"%value%/2\" qvaddress=\"2\"/>"
       "<subitem type=\"single\" proc=\"value\" qvaddress=\"3\" expression=\"%value%/2\"/>"
       "<subitem type=\"word\" proc=\"value\" qvaddress=\"4\" expression=\"%value%/2\"/>"
       "<subitem type=\"shortint\" proc=\"value\" qvaddress=\"5\" expression=\"%value%+248\"/>"
       "<subitem type=\"longword\" proc=\"value\" qvaddress=\"6\" expression=\"%value%-8\"/>"
       "<subitem proc=\"value\" qvaddress=\"7\" expression=\"%value%/4\"/></item>",
       std::string("\x00\x07", 2),
       {{1, 70}, {3, 3.5f}, {4, 4}, {5, -1}, {6, 4294967295.0f}, {7, 1.75f}},
       kReplyAccepted,
       {}},
      {"a signed item is sign-extended before its formula",
       "<item type=\"smallint\" proc=\"value\" qvaddress=\"1\" expression=\"%VALUE%/10\"/>",
       std::string("\xFF\xF6", 2),
       {{1, -1}},
       kReplyAccepted,
       {}},
      {"a failing formula skips only its own entry",
       "<item type=\"word\" proc=\"value\" qvaddress=\"1\" expression=\"%VALUE%/\">"
       "<subitem type=\"word\" proc=\"value\" qvaddress=\"2\" expression=\"%VALUE%+1\"/></item>"
       "<item type=\"word\" proc=\"value\" qvaddress=\"3\"/>",
       std::string("\x00\x07\x00\x09", 4),
       {{2, 8}, {3, 9}},
       kReplyAccepted,
       {"Decoding error(%VALUE%/): " + formulaError}},
      {"a short reply keeps the values before the read error",
       "<item type=\"word\" proc=\"value\" qvaddress=\"1\"/>"
       "<item type=\"word\" proc=\"value\" qvaddress=\"2\"/>"
       "<item type=\"word\" proc=\"value\" qvaddress=\"3\"/>",
       std::string("\x00\x01\x00\x02", 4),
       {{1, 1}, {2, 2}},
       kReplyNotAFrame,
       {"DecodeReceivedData: btWord Read buffer error."}},
      // Our choice for a word cut after its high byte: the low byte counts as 0.
      {"a missing low byte reads as 0",
       "<item type=\"word\" proc=\"value\" qvaddress=\"1\"/>",
       "\x12",
       {{1, 0x1200}},
       kReplyAccepted,
       {}},
      {"a value outside the integer range stops decoding",
       "<item type=\"byte\" proc=\"value\" qvaddress=\"1\"/>"
       "<item type=\"longint\" proc=\"value\" qvaddress=\"2\" expression=\"%VALUE%*1E10\"/>"
       "<item type=\"byte\" proc=\"value\" qvaddress=\"3\"/>",
       std::string("\x05\x00\x00\x00\x01\x06", 6),
       {{1, 5}},
       kReplyNotAFrame,
       {"DecodeReceivedData: General exception."}},
      {"an empty reply",
       "<item type=\"byte\" proc=\"value\" qvaddress=\"1\"/>",
       "",
       {},
       kReplyNotAFrame,
       {"DecodeReceivedData: Data buffer is empty."}},
  };
  // Receiver and log are cleared per case, so each row's expectations stand alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    receiver.FreeAll();
    log.Clear();
    EXPECT_EQ(Decode(c.items, c.data), c.code);
    EXPECT_EQ(Delivered(receiver), c.delivered);
    EXPECT_EQ(Lines(log), c.log);
  }
}

TEST_F(ModbusDeviceTest, ValuesCarryTheDeviceKey) {
  UseDescription("default");
  // The prefix keeps its letter case and the slave address is 9, so the reply must come from
  // address 9.
  device->Properties->SetValue("RoutingPrefix", "Oven", kPropertyKindText);
  device->Properties->SetValue("DeviceAddress", "9", kPropertyKindInteger);
  device->ApplyProperties();
  ASSERT_EQ(device->CheckReadReply(
                connection, 0, ReadReply(9, 3, std::string("\x00\x07\xFF\xFE", 4)), receiver, &log),
            kReplyAccepted);
  ASSERT_EQ(receiver.GetCount(), 2);
  for (int32_t i = 0; i < receiver.GetCount(); ++i) {
    EXPECT_EQ(receiver.Item(i)->Domain, "Oven");
    EXPECT_EQ(receiver.Item(i)->Device, 9);
    EXPECT_EQ(receiver.Item(i)->StringAddress, "");
  }
  // Data 00 07 FF FE: word 7 at address 1, smallint -2 at address 2.
  EXPECT_EQ(Delivered(receiver), (Values{{1, 7}, {2, -2}}));
}

TEST_F(ModbusDeviceTest, CheckReadReplyRejectsWhatIsNotItsReply) {
  const std::string good = ReadReply(1, 3, std::string("\x00\x07\x00\x08", 4));
  std::string badLrc = good;
  // size()-3 is the first LRC digit before the CR LF; swapping '0' and '1' always changes it.
  badLrc[badLrc.size() - 3] = badLrc[badLrc.size() - 3] == '0' ? '1' : '0';
  struct Case {
    const char* what;
    int32_t index;
    std::string reply;
    int32_t code;
  };
  // 0183 02 is function 3 with its high bit set, an exception; the same for function 4 is a
  // mismatch. "01030200070008" claims 2 bytes but carries 4. The echoed request, two characters of
  // a frame, index 3 and index -1 are all rejected, each with its own code.
  const Case cases[] = {
      {"bad LRC", 0, badLrc, kReplyLrcMismatch},
      {"other device", 0, ReadReply(2, 3, std::string("\x00\x07", 2)), kReplyWrongAddress},
      {"exception", 0, Frame("018302"), kReplyException},
      {"another function", 0, ReadReply(1, 4, std::string("\x00\x07\x00\x08", 4)), kReplyMismatch},
      {"one register of two", 0, ReadReply(1, 3, std::string("\x00\x07", 2)), kReplyMismatch},
      {"count short of its data", 0, Frame("01030200070008"), kReplyMismatch},
      {"the request sent back", 0, ":010300000002FA\r\n", kReplyMismatch},
      {"another function's exception", 0, Frame("018402"), kReplyMismatch},
      {"half a frame", 0, good.substr(0, 2), kReplyNotAFrame},
      {"no such request", 3, good, kReplyInternalFailure},
      {"negative index", -1, good, kReplyInternalFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(device->CheckReadReply(connection, c.index, c.reply, receiver, &log), c.code);
  }
  // No rejected reply delivered anything.
  EXPECT_EQ(receiver.GetCount(), 0);
  // The mismatch line names the function found and the one expected.
  EXPECT_NE(log.GetText().find("Reply does not answer the request: function 4, expected 3"),
            std::string::npos);
  EXPECT_EQ(device->CheckReadReply(connection, 0, good, receiver, &log), kReplyAccepted);
  EXPECT_EQ(Delivered(receiver), (Values{{1, 7}, {2, 8}}));
}

// A reply whose decoding stops at a later item delivers none of its values, however often it
// is checked again while re-reading; what earlier replies delivered stays.
TEST_F(ModbusDeviceTest, AReplyDeliversAllItsValuesOrNone) {
  // In "halfway" the second item's *1e12 cannot fit a word, so decoding of this reply always stops
  // there.
  UseDescription("halfway");
  // A value from earlier, which must survive both failed checks.
  AddValue(receiver, "OVEN", 1, 5, "", 9);
  const std::string reply = ReadReply(1, 3, std::string("\x00\x07\x00\x08", 4));
  for (int round = 0; round < 2; ++round)
    EXPECT_EQ(device->CheckReadReply(connection, 0, reply, receiver, &log), kReplyNotAFrame);
  EXPECT_EQ(Delivered(receiver), (Values{{9, 5}}));
}

// Whatever a device sends, the hooks answer with a code: no crash, nothing thrown.
TEST_F(ModbusDeviceTest, AnyReplyBytesGiveACode) {
  const std::string items =
      "<item type=\"single\" proc=\"bitset\" qvaddress=\"2147483640\" expression=\"%VALUE%*3\">"
      "<subitem type=\"32u_swap\" proc=\"alarmcode\" qvaddress=\"5\" expression=\"1/%VALUE%\"/>"
      "<subitem type=\"byte\" proc=\"value\" qvaddress=\"1\" expression=\"%VALUE%^%VALUE%\"/>"
      "</item><item type=\"single_swap\" proc=\"value\" qvaddress=\"1\"/>"
      "<item type=\"32s_swap\" proc=\"bitset\" qvaddress=\"1\" expression=\"-%VALUE%\"/>";
  // A fixed seed, so every run feeds the same 2000 random replies of 0 to 13 bytes.
  std::mt19937 random(12345);
  for (int round = 0; round < 2000; ++round) {
    std::string data(random() % 14, '\0');
    for (char& c : data)
      c = static_cast<char>(random());
    const int32_t code = Decode(items, data);
    EXPECT_TRUE(code == kReplyAccepted || code == kReplyNotAFrame) << code;
    // The reply is sent raw or wrapped as a frame, sometimes with a ':' at a random place, and the
    // index 0 to 3 includes one past the requests.
    std::string reply = random() % 2 ? ReadReply(1, 3, data) : data;
    if (!reply.empty() && random() % 4 == 0) reply[random() % reply.size()] = ':';
    EXPECT_LE(device->CheckReadReply(connection, random() % 4, reply, receiver, &log), 0);
    EXPECT_LE(device->CheckCommandReply(connection, 0, Command(50, 1), reply, receiver, &log), 0);
    // Cleared each round so the receiver and log do not grow across 2000 rounds.
    receiver.FreeAll();
    log.Clear();
  }
}

TEST_F(ModbusDeviceTest, CommandFramesFollowTheActions) {
  const TCommandRecord record = Command(50, 21);
  // 0x2A = 42 goes to register 0x000A with function 6; before the first step the log lists the
  // command record's fields.
  EXPECT_EQ(CommandFrame(0, record), ":0106000A002AC5\r\n");  // 21 * 2 to register 10
  EXPECT_EQ(device->PendingSleep, 0);
  EXPECT_EQ(Lines(log),
            (std::vector<std::string>{"Tag ID=7", "Domen=OVEN", "Device=1", "Tag Address=50",
                                      "Tag String Address=S1", "Tag Value=21"}));
  log.Clear();
  // 21 as two registers at 20, low-order word first.
  EXPECT_EQ(CommandFrame(1, record), ":0110001400020400150000C0\r\n");
  EXPECT_EQ(device->PendingSleep, 300);
  // Step 2 is past both actions: no frame, the pending sleep is cleared, and the command is not
  // refused.
  EXPECT_EQ(CommandFrame(2, record), "");
  EXPECT_EQ(device->PendingSleep, 0);
  EXPECT_EQ(log.GetText(), "");
  EXPECT_FALSE(device->CommandRefused);
}

// A command this device cannot carry out sends nothing and is marked refused, so that the
// engine fails it instead of reporting it done.
TEST_F(ModbusDeviceTest, CommandsThatCannotBeSentAreRefused) {
  std::string formulaError;
  TEvaluation().Evaluation("21/", formulaError);
  ASSERT_FALSE(formulaError.empty());
  struct Case {
    const char* what;
    const char* description;
    int32_t tagAddress;
    float value;
    std::string lastLine;
  };
  // Tag address 99 has no command, 51 writes with read function 3, 52 has a broken formula, 53
  // gets 3e9 for a 32-bit write, and "missing" selects no description.
  const Case cases[] = {
      {"no command at that tag address", "default", 99, 1, "ERROR:Command not supported!"},
      {"read function", "default", 51, 1, "ERROR::Unsupported MODBUS function! (3)"},
      {"failing formula", "default", 52, 21, "EXPRESSION ERROR::" + formulaError},
      {"no 32-bit form", "default", 53, 3e9f, "ERROR::Value out of range! (3000000000)"},
      {"no description", "missing", 50, 1,
       Cp1251FromUtf8("Список запросов к устройству не определен!")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseDescription(c.description);
    // Reset per case so that each case's refusal and log stand on their own.
    device->CommandRefused = false;
    log.Clear();
    EXPECT_EQ(CommandFrame(0, Command(c.tagAddress, c.value)), "");
    EXPECT_TRUE(device->CommandRefused);
    ASSERT_FALSE(Lines(log).empty());
    EXPECT_EQ(Lines(log).back(), c.lastLine);
  }
}

// A write is confirmed only by a reply that echoes the step's own frame.
TEST_F(ModbusDeviceTest, CommandRepliesMustAnswerTheirStep) {
  const TCommandRecord record = Command(50, 21);  // 42 to register 10, then 21 to 20 and 21
  struct Case {
    const char* what;
    int32_t step;
    std::string reply;
    int32_t code;
    std::string mismatch;
  };
  // A function 6 echo must match register and value (0x0B = 11, 0x2B = 43); a function 16 reply
  // must match start and quantity. A mismatch logs the field found and the one expected.
  const Case cases[] = {
      {"register and value", 0, Frame("0106000A002A"), kReplyAccepted, ""},
      {"another register", 0, Frame("0106000B002A"), kReplyMismatch, "register 11, expected 10"},
      {"another value", 0, Frame("0106000A002B"), kReplyMismatch, "value 43, expected 42"},
      {"another function", 0, Frame("0105000A002A"), kReplyMismatch, "function 5, expected 6"},
      {"exception", 0, Frame("018602"), kReplyException, ""},
      {"start and quantity", 1, Frame("011000140002"), kReplyAccepted, ""},
      {"another quantity", 1, Frame("011000140001"), kReplyMismatch, "quantity 1, expected 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Building the step first records the frame that the reply must echo; the pending sleep is
    // cleared so the check returns at once.
    CommandFrame(c.step, record);
    device->PendingSleep = 0;
    log.Clear();
    EXPECT_EQ(device->CheckCommandReply(connection, c.step, record, c.reply, receiver, &log),
              c.code);
    EXPECT_EQ(log.GetText(),
              c.mismatch.empty() ? "" : "Reply does not answer the request: " + c.mismatch);
  }
  // A step that built no frame has nothing a reply could confirm.
  EXPECT_EQ(CommandFrame(2, record), "");
  EXPECT_LT(device->CheckCommandReply(connection, 2, record, Frame("0106000A002A"), receiver, &log),
            0);
}

TEST_F(ModbusDeviceTest, AcceptedWriteReplyWaitsTheActionSleep) {
  const TCommandRecord record = Command(50, 21);
  const std::string echo = CommandFrame(0, record);

  // An exception reply returns without waiting, even with 2000 pending, and clears the pending
  // sleep.
  device->PendingSleep = 2000;
  Clock::time_point start = Clock::now();
  EXPECT_EQ(device->CheckCommandReply(connection, 0, record, Frame("018602"), receiver, &log),
            kReplyException);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(device->PendingSleep, 0);

  device->PendingSleep = 300;
  start = Clock::now();
  EXPECT_EQ(device->CheckCommandReply(connection, 0, record, echo, receiver, &log), kReplyAccepted);
  const auto waited = Clock::now() - start;
  // An accepted echo waits the 300 ms sleep (250 allows for clock slack) and then clears it.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(10));
  EXPECT_EQ(device->PendingSleep, 0);
}

// ---------------------------------------------------------------------------------------------
// Disabling the device, against a kernel segment with a tag list

class ModbusDeviceKernelTest : public ::testing::Test {
 protected:
  // Open also gives each record tag id i+1 and upper bound 100.
  struct Tag {
    std::string addressText;
    float storedValue;
  };

  void TearDown() override {
    index_.reset();
    intercom_.reset();
    memory_.reset();
    if (!name_.empty()) TSharedMemory::Remove(name_);
  }

  void Open(const std::vector<Tag>& tags) {
    namespace v = layout::variables;
    static std::atomic<int> counter{0};
    name_ = "/orlimbex-mbdev-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    memory_ = TSharedMemory::Create(name_, layout::SegmentSize(tags.size()));
    ASSERT_NE(memory_, nullptr);
    const TSharedBlock segment(memory_->Data(), memory_->Size());
    segment.WriteInt32(v::kOffset + v::kCount, static_cast<int32_t>(tags.size()));
    for (std::size_t i = 0; i < tags.size(); ++i) {
      const TSharedBlock record =
          segment.Sub(v::kOffset + v::kHeaderSize + v::kRecordSize * i, v::kRecordSize);
      record.WriteInt32(v::kTagId, static_cast<int32_t>(i) + 1);
      record.WriteShortText(v::kAddressText, tags[i].addressText);
      record.WriteFloat(v::kStoredValue, tags[i].storedValue);
      record.WriteFloat(v::kUpperBound, 100);
    }
    intercom_ = std::make_unique<TIntercomInterface>(name_, 0);
    ASSERT_TRUE(intercom_->Connected());
    index_ = std::make_unique<TVariableIndex>(intercom_.get(), nullptr);
    ASSERT_TRUE(index_->Build());
  }

  std::string name_;
  std::unique_ptr<TSharedMemory> memory_;
  std::unique_ptr<TIntercomInterface> intercom_;
  std::unique_ptr<TVariableIndex> index_;
};

TEST_F(ModbusDeviceKernelTest, DisablingRequeuesTheDeviceTagsAndKeepsTheLink) {
  // Only the first two tags match OVEN device 1 with a nonzero address, the second despite its
  // lower-case domain; address 0, device 2 and PUMP are left out.
  Open({
      {"OVEN: device = 1; Address=5", 12.5f},
      {"oven: device = 1; Address=7", -3},
      {"OVEN: device = 1; Address=0", 99},  // address 0 is not re-queued
      {"OVEN: device = 2; Address=5", 99},
      {"PUMP: device = 1; Address=5", 99},
  });
  TDriverContext context;
  context.Intercom = intercom_.get();
  context.VariableIndex = index_.get();
  TModbus_Device device(&context);
  device.Create();
  device.Properties->SetValue("DeviceAddress", "1", kPropertyKindInteger);
  device.Properties->SetValue("RoutingPrefix", "Oven", kPropertyKindText);
  device.ApplyProperties();
  // Set beforehand so the test shows which change of state resets it.
  device.FailCount = 2;

  TReceiveVariables receiver;
  // Enabling queues nothing and leaves Linked and FailCount as they were.
  device.EnabledChanged(true, receiver);
  EXPECT_EQ(receiver.GetCount(), 0);
  EXPECT_FALSE(device.Linked);
  EXPECT_EQ(device.FailCount, 2);

  // Disabling queues the stored values of the matching tags, with the key's upper-case domain,
  // sets Linked and zeroes FailCount.
  device.EnabledChanged(false, receiver);
  EXPECT_EQ(Delivered(receiver), (Values{{5, 12.5f}, {7, -3}}));
  for (int32_t i = 0; i < receiver.GetCount(); ++i) {
    EXPECT_EQ(receiver.Item(i)->Domain, "OVEN");
    EXPECT_EQ(receiver.Item(i)->Device, 1);
  }
  EXPECT_TRUE(device.Linked);
  EXPECT_EQ(device.FailCount, 0);
}

// ---------------------------------------------------------------------------------------------
// Whole polling cycles and commands against devsim over TCP

class TNoDevices : public TDeviceFactory {
 public:
  // A factory that makes no devices; it exists only so that a TProjectDeviceList can be
  // constructed.
  std::unique_ptr<TDevice> CreateDevice() override { return nullptr; }
  std::string GetShortName() override { return "ModbusDeviceTest"; }
  bool SupportsRemoteAccess() override { return false; }
  bool IgnoresCommandAddress() override { return false; }
};

// Runs an action once the reply to the first request has been checked.
class TWatchedDevice : public TModbus_Device {
 public:
  using TModbus_Device::TModbus_Device;
  // The base code passes through unchanged; the hook runs only after index 0 has been checked.
  int32_t CheckReadReply(TQuorvantisConnection& connection, int32_t index, const std::string& reply,
                         TReceiveVariables& receiver, TTerminalDataClass* log) override {
    const int32_t code = TModbus_Device::CheckReadReply(connection, index, reply, receiver, log);
    if (index == 0 && AfterFirstReply) AfterFirstReply();
    return code;
  }
  std::function<void()> AfterFirstReply;
};

class ModbusDeviceCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(file.LoadFromStrings({kDescription}));
    context.DeviceDescriptionFile = &file;
  }

  // A device on the simulator; `timeOut` bounds each wait for a reply.
  void Start(std::vector<std::string> options, int timeOut = 1000) {
    // Port 0 lets the system choose a port; Port() then reports it, and 0 means devsim did not
    // start.
    options.insert(options.begin(), {"--tcp", "127.0.0.1:0"});
    devsim = std::make_unique<test::TDevSimProcess>(options);
    ASSERT_NE(devsim->Port(), 0);
    device = std::make_unique<TWatchedDevice>(&context);
    device->Create();
    TDevicePropertyList& properties = *device->Properties;
    properties.SetValue("DeviceName", "Oven 1", kPropertyKindText);
    properties.SetValue("DeviceAddress", "1", kPropertyKindInteger);
    properties.SetValue("RoutingPrefix", "OVEN", kPropertyKindText);
    properties.SetValue("TypeOfConnection", "TCP/IP", kPropertyKindList);
    properties.SetValue("DeviceIPAddress", "127.0.0.1", kPropertyKindText);
    properties.SetValue("IPPort", std::to_string(devsim->Port()), kPropertyKindInteger);
    // ICMP is off, so the connection goes straight to the port; TimeOut bounds each reply wait.
    properties.SetValue("ICMPOnConnect", "FALSE", kPropertyKindBoolean);
    properties.SetValue("TimeOut", std::to_string(timeOut), kPropertyKindInteger);
    device->ApplyProperties();
  }

  // Keyed by address, so a later value for the same address replaces an earlier one.
  std::map<int32_t, float> Received() const {
    std::map<int32_t, float> values;
    for (const auto& [address, value] : Delivered(receiver))
      values[address] = value;
    return values;
  }

  // The terminals hold Cp1251 text; converting to UTF-8 lets finds use the UTF-8 literals.
  std::string RequestLog() const { return Utf8(device->RequestTerminal->GetText()); }
  std::string CommandLog() const { return Utf8(device->CommandTerminal->GetText()); }

  TEDDModbusFile file;
  TDriverContext context;
  TNoDevices factory;
  std::unique_ptr<test::TDevSimProcess> devsim;
  std::unique_ptr<TWatchedDevice> device;
  // The list holds the connection the device opens, which tests inspect through list.Connection.
  TProjectDeviceList list{factory, nullptr};
  TReceiveVariables receiver;
};

// holding 1 = 0xFFFE decodes as smallint -2; inputs 1 and 2 form longint 65538; coils 256 and 258
// set bits 0 and 2 of the byte bitset at 10.
const std::vector<std::string> kPresets = {"--set", "holding:0=7", "--set", "holding:1=0xFFFE",
                                           "--set", "input:100=1", "--set", "input:101=2",
                                           "--set", "coil:256=1",  "--set", "coil:258=1"};

// Prepends the presets to test-specific options.
std::vector<std::string> With(std::vector<std::string> options) {
  options.insert(options.begin(), kPresets.begin(), kPresets.end());
  return options;
}

TEST_F(ModbusDeviceCycleTest, ACycleDecodesEveryRequest) {
  Start(kPresets);
  ASSERT_TRUE(device->ReadDeviceData(list, receiver)) << RequestLog();
  const std::map<int32_t, float> values = Received();
  // Three values from holding and input plus eight bits from the coil byte, at addresses 10 to 17.
  EXPECT_EQ(values.size(), 3u + 8u);
  EXPECT_EQ(values.at(1), 7);
  EXPECT_EQ(values.at(2), -2);
  EXPECT_EQ(values.at(3), 65538);
  EXPECT_EQ(values.at(10), 1);
  EXPECT_EQ(values.at(11), 0);
  EXPECT_EQ(values.at(12), 1);
  EXPECT_NE(RequestLog().find("Write to device: Index=0 :010300000002FA(CRLF)"), std::string::npos);
  EXPECT_NE(RequestLog().find("READING OK --------------"), std::string::npos);
  EXPECT_TRUE(device->Linked);
}

TEST_F(ModbusDeviceCycleTest, ASplitReplyIsCompletedByRereading) {
  // With --split the reply comes split, as the test name says; the cycle still delivers all eleven
  // values and logs the end of rereading.
  Start(With({"--split", "200"}));
  ASSERT_TRUE(device->ReadDeviceData(list, receiver)) << RequestLog();
  EXPECT_EQ(Received().size(), 3u + 8u);
  EXPECT_EQ(Received().at(3), 65538);
  EXPECT_NE(RequestLog().find("----- End of rereading data. -----"), std::string::npos);
}

TEST_F(ModbusDeviceCycleTest, ADeviceThatFallsSilentKeepsTheFirstValues) {
  Start(kPresets, 500);
  // Pausing devsim after the first reply makes the second request time out after 500 ms; the first
  // request's values stay, and the connection ends up closed or absent.
  device->AfterFirstReply = [this] { devsim->Pause(); };
  EXPECT_FALSE(device->ReadDeviceData(list, receiver));
  EXPECT_EQ(Received(), (std::map<int32_t, float>{{1, 7}, {2, -2}}));
  EXPECT_NE(RequestLog().find("Device not responded."), std::string::npos) << RequestLog();
  EXPECT_FALSE(list.Connection != nullptr && list.Connection->IsOpen());
}

TEST_F(ModbusDeviceCycleTest, ACommandWritesEachActionAndPauses) {
  // Judging by the NextLine checks, --dump makes devsim print one line per write it receives.
  Start({"--dump"});
  uint8_t state = 0;
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(device->ExecuteCommand(list, Command(50, 21), receiver, state)) << CommandLog();
  const auto took = Clock::now() - start;
  // At least the 300 ms sleep between the two actions.
  EXPECT_GE(took, std::chrono::milliseconds(250));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(devsim->NextLine(5s), "write unit 1 function 6 address 10 values 42");
  // The second write carries 21 then 0, the low-order word first.
  EXPECT_EQ(devsim->NextLine(5s), "write unit 1 function 16 address 20 values 21 0");
  EXPECT_NE(CommandLog().find("Команда успешно обработана."), std::string::npos);
}

TEST_F(ModbusDeviceCycleTest, RefusedCommandsSendNothingAndFail) {
  Start({"--dump"});
  // Each of these tag addresses is refused before anything is sent; state comes back as 2.
  for (const int32_t tagAddress : {99, 51, 52, 53}) {
    SCOPED_TRACE(tagAddress);
    uint8_t state = 0;
    EXPECT_FALSE(device->ExecuteCommand(list, Command(tagAddress, 3e9f), receiver, state));
    EXPECT_EQ(state, 2);
    EXPECT_NE(CommandLog().find("Команда устройством не обработана."), std::string::npos);
    // Cleared so the next case's find sees only its own log.
    device->ClearCommandTerminal();
  }
  // The first write devsim saw is the good command's.
  uint8_t state = 0;
  ASSERT_TRUE(device->ExecuteCommand(list, Command(50, 1), receiver, state)) << CommandLog();
  // The first write devsim reports is 1 * 2 = 2 to register 10, so none of the refused commands
  // reached the device.
  EXPECT_EQ(devsim->NextLine(5s), "write unit 1 function 6 address 10 values 2");
}

TEST_F(ModbusDeviceCycleTest, ARejectedWriteFailsTheCommand) {
  // Given the expectations, --exception 2 makes devsim reject the first write, so the function 16
  // action must never be sent and the connection ends up closed.
  Start({"--dump", "--exception", "2"});
  uint8_t state = 0;
  EXPECT_FALSE(device->ExecuteCommand(list, Command(50, 21), receiver, state));
  EXPECT_EQ(state, 2);
  EXPECT_EQ(CommandLog().find("Write to device: :0110"), std::string::npos)
      << "the second action must not be sent";
  EXPECT_FALSE(list.Connection != nullptr && list.Connection->IsOpen());
}

}  // namespace
}  // namespace orlimbex
