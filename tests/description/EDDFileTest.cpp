/*
 * Checks how TEDDModbusFile reads device description text: one root element, devices kept in name
 * order, requests with data blocks whose items and subitems form a linked chain, and commands with
 * write actions. It also checks TypeCodeOf and ProcCodeOf name lookups and the one report each
 * failed load passes to a TDriverErrorClass. Further tests read from disk with LF, CR LF or lone
 * CR line ends, and cover the file size limits. RecordingErrors keeps every report so a test can
 * check its code and text. InRoot, InRequests and InCommands wrap a fragment in its enclosing
 * elements so each case shows only the part under test.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Text.h"
#include "description/DataTypes.h"
#include "description/EDDModbusFile.h"
#include "kernel/DriverErrorClass.h"
#include "tests/support/AddressSpaceLimit.h"
#include "tests/support/TempDirectory.h"

namespace orlimbex {
namespace {

using Lines = std::vector<std::string>;

// Records every report with its code, in call order, so a test can check that exactly one was
// made.
class RecordingErrors : public TDriverErrorClass {
 public:
  void ReportText(int32_t Code, const std::string& Text) override {
    Reports.emplace_back(Code, Text);
  }
  std::vector<std::pair<int32_t, std::string>> Reports;
};

// Lines are joined with CR LF between them and none after the last. The "declaration" case uses
// this to build the text a report quotes when it spans several lines.
std::string Join(const Lines& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i)
    text += (i > 0 ? "\r\n" : "") + lines[i];
  return text;
}

std::string InRoot(const std::string& content) {
  return "<EDDV3_Quorvantis>" + content + "</EDDV3_Quorvantis>";
}

// Wraps the requests in a device named D with a requestlist, so a failure comes from the requests
// themselves.
std::string InRequests(const std::string& requests) {
  return InRoot("<device name=\"D\"><requestlist>" + requests + "</requestlist></device>");
}

// The device has read its requests before its commands fail.
std::string InCommands(const std::string& commands) {
  // The valid request holds one word item with an empty subitem, so everything before the commands
  // loads and any report comes from the commands.
  return InRoot(
      "<device name=\"D\"><requestlist><request name=\"r\" address=\"0\" size=\"1\">"
      "<datablock><item type=\"word\"><subitem/></item></datablock></request></requestlist>"
      "<commands>" +
      commands + "</commands></device>");
}

class EDDFileTest : public ::testing::Test {
 protected:
  bool Load(const Lines& lines) { return file.LoadFromStrings(lines); }

  RecordingErrors errors;
  // errors is declared before file, so it is constructed first and destroyed last, and the pointer
  // file holds stays valid for the whole test.
  TEDDModbusFile file{&errors};
};

TEST(DataTypesTest, NamesGiveTheirCodesInAnyLetterCase) {
  // Each name must match exactly in lower case or all upper case, and "Single_Swap" shows other
  // mixes work too. A leading or trailing blank, a plural, "int32" and "uint" all give 0.
  const std::pair<const char*, uint8_t> types[] = {
      {"byte", 1},     {"8u", 1},           {"shortint", 2}, {"8s", 2},        {"short", 2},
      {"smallint", 3}, {"integer", 3},      {"16s", 3},      {"int16", 3},     {"word", 4},
      {"uinteger", 4}, {"16u", 4},          {"uint16", 4},   {"longint", 5},   {"32s", 5},
      {"longword", 6}, {"32u", 6},          {"single", 7},   {"float", 7},     {"32s_swap", 8},
      {"32u_swap", 9}, {"single_swap", 10}, {"int32", 0},    {"Unknown", 0},   {"", 0},
      {" word", 0},    {"words", 0},        {"uint", 0},     {"32u_Swap ", 0},
  };
  for (const auto& [name, code] : types) {
    EXPECT_EQ(TypeCodeOf(name), code) << name;
    EXPECT_EQ(TypeCodeOf(UpperCaseAscii(name)), code) << name;
  }
  EXPECT_EQ(TypeCodeOf("Single_Swap"), kTypeSingleSwap);

  // "bitstring" and "bitset" give the same code. Near names such as "values" and "bit" give 0.
  const std::pair<const char*, uint8_t> procs[] = {
      {"bitstring", 1}, {"bitset", 1}, {"value", 2},  {"alarmcode", 3},
      {"Empty", 0},     {"", 0},       {"values", 0}, {"bit", 0},
  };
  for (const auto& [name, code] : procs) {
    EXPECT_EQ(ProcCodeOf(name), code) << name;
    EXPECT_EQ(ProcCodeOf(UpperCaseAscii(name)), code) << name;
  }
  EXPECT_EQ(ProcCodeOf("AlarmCode"), kProcAlarmCode);
}

TEST_F(EDDFileTest, LoadsEveryLevelWithDefaultsAndOrder) {
  // Several kinds of input are passed over without any report: the ";" lines before the root, the
  // upper-case root name, XML comments, unknown elements such as note, extras and other, and loose
  // text inside a data block or a device.
  const Lines lines = {
      "; Orlimbex device descriptions",
      ";",
      "<EDDV3_QUORVANTIS>",
      "  <!-- pumps first -->",
      "  <Device name=\"Pump\">",
      "    <requestlist>",
      "      <Request name=\"holding\" id=\"7\" address=\"0\" size=\"10\">",
      "        <datablock type=\"swapped\">",
      "          <item name=\"Speed\" type=\"WORD\" proc=\"value\" qvaddress=\"0\" "
      "expression=\"%VALUE%*0.1\"/>",
      "          <item name=\"Flags\" type=\"16u\" qvaddress=\"10\">",
      "            <subitem name=\"Bit0\" proc=\"Value\" qvaddress=\"5\"/>",
      "            <subitem type=\"Single_Swap\" proc=\"bitset\" qvaddress=\"6\" "
      "expression=\"x\"/>",
      "          </item>",
      "          trailing words",
      "        </datablock>",
      "        <note/>",
      "      </Request>",
      "      <request name=\"coils\" address=\"$10\" size=\"2\" function=\"1\">",
      "        <datablock><item name=\"C\" type=\"byte\" proc=\"AlarmCode\" qvaddress=\"20\"/>"
      "</datablock>",
      "      </request>",
      "    </requestlist>",
      "    <commands>",
      "      <command name=\"stop\" id=\"2\" type=\"word\" qvaddress=\"30\">",
      "        <write address=\"20\" function=\"6\" expression=\"%VALUE%\" wait=\"50\"/>",
      "        <write address=\"21\" function=\"16\" size=\"2\" sleep=\"5\" wait=\"50\"/>",
      "      </command>",
      "      <command type=\"byte\" qvaddress=\"10\"><a address=\"1\"/></command>",
      "      <command type=\"32s\" qvaddress=\"30\"><later address=\"99\"/></command>",
      "      <command type=\"float\"/>",
      "    </commands>",
      "    <extras>anything</extras>",
      "    loose text in a device",
      "  </Device>",
      "  <device name=\"Boiler\"/>",
      "  <other>skipped</other>",
      "</EDDV3_QUORVANTIS>",
  };
  ASSERT_TRUE(Load(lines));
  EXPECT_TRUE(errors.Reports.empty());

  // Descriptions are kept sorted by name, so Boiler comes first although it is written last.
  // Out-of-range indexes give null, and FindDevice compares the name's case exactly.
  ASSERT_EQ(file.GetCount(), 2);
  EXPECT_EQ(file.Description(0)->Name, "Boiler");
  EXPECT_EQ(file.Description(1)->Name, "Pump");
  EXPECT_EQ(file.Description(2), nullptr);
  EXPECT_EQ(file.Description(-1), nullptr);
  EXPECT_EQ(file.FindDevice("Pump"), file.Description(1));
  EXPECT_EQ(file.FindDevice("pump"), nullptr);
  EXPECT_EQ(file.FindDevice(""), nullptr);
  EXPECT_EQ(file.Description(0)->Requests.GetCount(), 0);
  EXPECT_EQ(file.Description(0)->Commands.GetCount(), 0);

  const TDeviceDescription& pump = *file.FindDevice("Pump");
  ASSERT_EQ(pump.Requests.GetCount(), 2);
  const TDeviceRequest& holding = *pump.Requests.Request(0);
  EXPECT_EQ(holding.Name, "holding");
  EXPECT_EQ(holding.Id, 7);
  EXPECT_EQ(holding.Address, 0);
  EXPECT_EQ(holding.Size, 10);
  // A request without a function gets 3, and one without an id gets -1 (see coils). The block type
  // is upper-cased, and a block without one gets "NORMAL".
  EXPECT_EQ(holding.Function, 3);
  ASSERT_NE(holding.DataBlock, nullptr);
  EXPECT_EQ(holding.DataBlock->BlockType, "SWAPPED");
  ASSERT_EQ(holding.DataBlock->GetCount(), 2);

  const TDataBlockItem& speed = *holding.DataBlock->Item(0);
  EXPECT_EQ(speed.Name, "Speed");
  EXPECT_EQ(speed.ItemType, kTypeWord);
  EXPECT_EQ(speed.ProcKind, kProcValue);
  EXPECT_EQ(speed.QVAddress, 0);
  EXPECT_EQ(speed.Expression, "%VALUE%*0.1");
  EXPECT_TRUE(speed.Value.IsEmpty());
  EXPECT_EQ(speed.NextSubItem, nullptr);

  // No proc: the item delivers nothing itself, its subitems still do.
  const TDataBlockItem& flags = *holding.DataBlock->Item(1);
  EXPECT_EQ(flags.ItemType, kTypeWord);
  EXPECT_EQ(flags.ProcKind, kProcNone);
  EXPECT_EQ(flags.Expression, "");
  // The subitems hang off the item one after another through NextSubItem. A subitem without a type
  // gets kTypeNone, and one without a name gets "Unknown".
  const TDataBlockItem* bit0 = flags.NextSubItem.get();
  ASSERT_NE(bit0, nullptr);
  EXPECT_EQ(bit0->Name, "Bit0");
  EXPECT_EQ(bit0->ItemType, kTypeNone);
  EXPECT_EQ(bit0->ProcKind, kProcValue);
  EXPECT_EQ(bit0->QVAddress, 5);
  const TDataBlockItem* level = bit0->NextSubItem.get();
  ASSERT_NE(level, nullptr);
  EXPECT_EQ(level->Name, "Unknown");
  EXPECT_EQ(level->ItemType, kTypeSingleSwap);
  EXPECT_EQ(level->ProcKind, kProcBitString);
  EXPECT_EQ(level->Expression, "x");
  EXPECT_EQ(level->NextSubItem, nullptr);

  const TDeviceRequest& coils = *pump.Requests.Request(1);
  EXPECT_EQ(coils.Id, -1);
  // "$10" is read as hex, which gives 16.
  EXPECT_EQ(coils.Address, 16);
  EXPECT_EQ(coils.Function, 1);
  EXPECT_EQ(coils.DataBlock->BlockType, "NORMAL");
  ASSERT_EQ(coils.DataBlock->GetCount(), 1);
  EXPECT_EQ(coils.DataBlock->Item(0)->ProcKind, kProcAlarmCode);

  // Ordered by qvaddress; the second command at 30 is dropped.
  ASSERT_EQ(pump.Commands.GetCount(), 3);
  // A command without a qvaddress gets -1 and so sorts first. FindCommand matches only an exact
  // qvaddress, so 11 finds nothing.
  EXPECT_EQ(pump.Commands.Command(0)->QVAddress, -1);
  EXPECT_EQ(pump.Commands.Command(0)->Type, kTypeSingle);
  EXPECT_EQ(pump.Commands.Command(1)->QVAddress, 10);
  const TDeviceCommand& stop = *pump.Commands.Command(2);
  EXPECT_EQ(stop.Name, "stop");
  EXPECT_EQ(stop.Id, 2);
  EXPECT_EQ(stop.Type, kTypeWord);
  EXPECT_EQ(pump.Commands.FindCommand(30), &stop);
  EXPECT_EQ(pump.Commands.FindCommand(10), pump.Commands.Command(1));
  EXPECT_EQ(pump.Commands.FindCommand(11), nullptr);

  ASSERT_EQ(stop.Actions.GetCount(), 2);
  const TCommandActionItem& first = *stop.Actions.Action(0);
  EXPECT_EQ(first.Address, 20);
  EXPECT_EQ(first.Function, 6);
  // An action without a size gets 0. Its Sleep takes the wait value when no sleep attribute is
  // given (50), and the sleep attribute wins when both are given (5).
  EXPECT_EQ(first.Size, 0);
  EXPECT_EQ(first.Expression, "%VALUE%");
  EXPECT_EQ(first.Sleep, 50);
  const TCommandActionItem& second = *stop.Actions.Action(1);
  EXPECT_EQ(second.Function, 16);
  EXPECT_EQ(second.Size, 2);
  EXPECT_EQ(second.Sleep, 5);
  EXPECT_EQ(stop.Actions.Action(2), nullptr);
}

TEST(CommandActionTest, PauseAndValidity) {
  struct Case {
    const char* element;
    bool valid;
    uint16_t sleep;
  };
  // An empty sleep falls back to wait, but unreadable text ("soon") gives 0, and "$10" is hex 16.
  // An action is valid only with an address that is present and not negative. Sleep is filled in
  // even when the action is invalid.
  const Case cases[] = {
      {"<w address=\"1\" wait=\"50\"/>", true, 50},
      {"<w address=\"1\" sleep=\"5\" wait=\"50\"/>", true, 5},
      {"<w address=\"1\" sleep=\"\" wait=\"7\"/>", true, 7},
      {"<w address=\"1\" sleep=\"soon\" wait=\"7\"/>", true, 0},
      {"<w address=\"0\" sleep=\"$10\"/>", true, 16},
      {"<w sleep=\"5\"/>", false, 5},
      {"<w address=\"-2\"/>", false, 0},
  };
  for (const Case& c : cases) {
    TCommandActionItem action;
    EXPECT_EQ(action.LoadFromText(c.element), c.valid) << c.element;
    EXPECT_EQ(action.Sleep, c.sleep) << c.element;
  }
}

TEST_F(EDDFileTest, DescriptionsAreOrderedByteWiseAndFirstNameWins) {
  const std::string first =
      "<device name=\"B\"><requestlist><request name=\"first\" address=\"0\" size=\"1\"/>"
      "</requestlist></device>";
  const std::string again =
      "<device name=\"B\"><requestlist><request name=\"again\" address=\"0\" size=\"1\"/>"
      "</requestlist><commands><command type=\"word\"/></commands></device>";
  // The devices are given out of order, B appears twice and the last device has no name.
  ASSERT_TRUE(Load({InRoot("<device name=\"a\"/><device name=\"\xDF\"/>" + first +
                           "<device name=\"A\"/>" + again + "<device/>")}));
  // Names are ordered by byte value with bytes taken as unsigned: upper-case letters, then
  // "Unknown" for the nameless device, then lower case, then the byte above ASCII.
  const char* const order[] = {"A", "B", "Unknown", "a", "\xDF"};
  ASSERT_EQ(file.GetCount(), 5);
  for (int32_t i = 0; i < 5; ++i)
    EXPECT_EQ(file.Description(i)->Name, order[i]);
  EXPECT_EQ(file.FindDevice("B")->Requests.Request(0)->Name, "first");
  // For a duplicate name the first device is kept whole, and the second one, with its commands, is
  // dropped.
  EXPECT_EQ(file.FindDevice("B")->Commands.GetCount(), 0);
  EXPECT_EQ(file.FindDevice("\xDF"), file.Description(4));
}

TEST(EDDFileNamesTest, ElementNamesLoadInAnyLetterCase) {
  struct Case {
    const char* what;
    // root, device, requestlist, request, datablock, item, subitem, commands, command
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"lower case",
       {"eddv3_quorvantis", "device", "requestlist", "request", "datablock", "item", "subitem",
        "commands", "command"}},
      {"upper case",
       {"EDDV3_QUORVANTIS", "DEVICE", "REQUESTLIST", "REQUEST", "DATABLOCK", "ITEM", "SUBITEM",
        "COMMANDS", "COMMAND"}},
      {"capitalised words",
       {"EDDV3_Quorvantis", "Device", "RequestList", "Request", "DataBlock", "Item", "SubItem",
        "Commands", "Command"}},
      {"mixed",
       {"eDDv3_qUORVANTIS", "dEVICE", "rEQUESTlIST", "reQuest", "DATAblock", "iTEM", "subITEM",
        "cOMMANDs", "commanD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Builds the opening tag for one nesting level from that row's spelling. Level 0 is the root
    // and level 8 is a command, as the comment on names lists.
    const auto open = [&c](int level, const std::string& attributes = "") {
      return "<" + c.names[level] + attributes + ">";
    };
    const auto close = [&c](int level) { return "</" + c.names[level] + ">"; };
    // A device with one request, one item with one subitem, and one command with one action,
    // spelled at every level in that row's letter case.
    const std::string text = open(0) + open(1, " name=\"D\"") + open(2) +
                             open(3, " name=\"r\" address=\"0\" size=\"1\"") + open(4) +
                             open(5, " type=\"word\" proc=\"value\" qvaddress=\"1\"") +
                             open(6, " type=\"byte\" qvaddress=\"2\"") + close(6) + close(5) +
                             close(4) + close(3) + close(2) + open(7) +
                             open(8, " type=\"word\" qvaddress=\"3\"") + "<a address=\"4\"/>" +
                             close(8) + close(7) + close(1) + close(0);
    RecordingErrors errors;
    TEDDModbusFile file(&errors);
    ASSERT_TRUE(file.LoadFromStrings({text})) << text;
    EXPECT_TRUE(errors.Reports.empty());
    const TDeviceDescription* device = file.FindDevice("D");
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->Requests.GetCount(), 1);
    const TDataBlock* block = device->Requests.Request(0)->DataBlock.get();
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->GetCount(), 1);
    EXPECT_EQ(block->Item(0)->ItemType, kTypeWord);
    const TDataBlockItem* subItem = block->Item(0)->NextSubItem.get();
    ASSERT_NE(subItem, nullptr);
    EXPECT_EQ(subItem->ItemType, kTypeByte);
    EXPECT_EQ(subItem->QVAddress, 2);
    ASSERT_NE(device->Commands.FindCommand(3), nullptr);
    EXPECT_EQ(device->Commands.FindCommand(3)->Actions.GetCount(), 1);
  }
}

// Loading stops at the first failure: the devices read before it stay, and neither the failing
// device nor any later one is added. The call returns false after a single report.
TEST_F(EDDFileTest, PartialLoadKeepsEarlierDevicesAndAnswersFalse) {
  EXPECT_FALSE(
      Load({InRoot("<device name=\"ok\"/><device name=\"bad\"><commands>junk</commands>"
                   "</device><device name=\"later\"/>")}));
  ASSERT_EQ(file.GetCount(), 1);
  EXPECT_EQ(file.Description(0)->Name, "ok");
  ASSERT_EQ(errors.Reports.size(), 1u);
  EXPECT_EQ(errors.Reports[0].second, "WRONG XML COMMANDS DATA!junk");
}

// Each row must return false and make exactly one report with code -1. The report is a prefix
// followed by the offending text, cut to its first 100 characters for XML ERROR reports. The
// "command without type" row shows that commands reports quote the whole text, longer than 100.
TEST_F(EDDFileTest, FailuresReportOnceWithTheOffendingText) {
  // Attribute text long enough that the 100-character cut shows.
  const std::string pad(120, 'x');
  const std::string longRequest =
      "<request name=\"r\" address=\"0\" size=\"0\" expression=\"" + pad + "\"/>";
  const std::string otherRequest =
      "<req name=\"r\" address=\"0\" size=\"1\" note=\"" + pad + "\"/>";
  const std::string badItem = "<item name=\"b\" type=\"int32\"/>";
  const std::string strayInItem = "<item type=\"word\"><subitem type=\"byte\"/>junk</item>";
  const std::string untyped =
      "<command qvaddress=\"1\"><a address=\"1\" expression=\"" + pad + "\"/></command>";
  const std::string noAddress = "<command type=\"word\"><a/></command>";
  const std::string ok = "<request name=\"r\" address=\"0\" size=\"1\"/>";
  const std::string declared =
      "<EDDV3_Quorvantis><device name=\"D\" note=\"" + pad + "\"/></EDDV3_Quorvantis>";
  struct Case {
    const char* what;
    Lines lines;
    std::string report;
  };
  // A declaration line before the root counts as an XML error over the joined lines. A root with
  // another name gives a name error quoting it. Only ";" lines give a name error with empty text.
  const Case cases[] = {
      {"declaration",
       {"<?xml version=\"1.0\"?>", declared},
       "XML ERROR: " + Join({"<?xml version=\"1.0\"?>", declared}).substr(0, 100)},
      {"other root", {"<EDDV2_Quorvantis/>"}, "XML NAME ERROR: <EDDV2_Quorvantis/>"},
      {"only comment lines", {";one", ";two"}, "XML NAME ERROR: "},
      {"root child unparsable",
       {InRoot("<device name=x></device>")},
       "XML ERROR: <device name=x></device>"},
      {"text after the devices", {InRoot("<device name=\"a\"/> tail")}, "XML DATA ERROR: tail"},
      {"request without size",
       {InRequests("<request name=\"r\" address=\"0\"/>")},
       "XML ERROR: <request name=\"r\" address=\"0\"/>"},
      {"request size 0", {InRequests(longRequest)}, "XML ERROR: " + longRequest.substr(0, 100)},
      {"request without name",
       {InRequests("<request address=\"0\" size=\"1\"/>")},
       "XML ERROR: <request address=\"0\" size=\"1\"/>"},
      {"other element than request",
       {InRequests(ok + otherRequest)},
       "XML ERROR: " + ("Tag \"request\" expected: " + otherRequest).substr(0, 100)},
      {"text between requests",
       {InRequests(ok + " junk " + ok)},
       "XML END DATA ERROR: " + ("junk " + ok)},
      {"unknown item type",
       {InRequests(
           "<request name=\"r\" address=\"0\" size=\"1\"><datablock><item type=\"INTEGER\"/>" +
           badItem + "</datablock></request>")},
       "XML ERROR: " + badItem},
      {"text inside an item",
       {InRequests("<request name=\"r\" address=\"0\" size=\"1\"><datablock>" + strayInItem +
                   "</datablock></request>")},
       "XML ERROR: " + strayInItem},
      {"text inside a request",
       {InRequests("<request name=\"r\" address=\"0\" size=\"1\">junk<datablock/></request>")},
       "XML ERROR: junk<datablock/>"},
      {"command without type", {InCommands(untyped)}, "WRONG XML COMMANDS DATA!" + untyped},
      {"action without address", {InCommands(noAddress)}, "WRONG XML COMMANDS DATA!" + noAddress},
      {"text in commands",
       {InCommands("<command type=\"word\" qvaddress=\"1\"/> junk")},
       "WRONG XML COMMANDS DATA!junk"},
  };
  // Each row uses a fresh file and error list, so reports from earlier rows cannot be counted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingErrors caseErrors;
    TEDDModbusFile caseFile(&caseErrors);
    EXPECT_FALSE(caseFile.LoadFromStrings(c.lines));
    ASSERT_EQ(caseErrors.Reports.size(), 1u);
    EXPECT_EQ(caseErrors.Reports[0].first, -1);
    EXPECT_EQ(caseErrors.Reports[0].second, c.report);
  }
}

TEST(DataBlockItemTest, ChainMembersDoNotReadChildrenOfTheirOwn) {
  // Every nested element becomes the next link of the chain, whatever its name. A link reads only
  // its own attributes and skips its own children and text, so the subitem inside the byte item
  // adds nothing.
  const TDataBlockItem item(
      "<item type=\"word\"><item type=\"byte\"><subitem type=\"word\"/>text</item>"
      "<foo type=\"byte\"/></item>");
  EXPECT_EQ(item.ItemType, kTypeWord);
  const TDataBlockItem* nested = item.NextSubItem.get();
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->ItemType, kTypeByte);
  // Another element name still takes its place in the chain, without fields.
  const TDataBlockItem* other = nested->NextSubItem.get();
  ASSERT_NE(other, nullptr);
  // The element named foo keeps the defaults: no type, qvaddress -1 and no next link.
  EXPECT_EQ(other->ItemType, kTypeNone);
  EXPECT_EQ(other->QVAddress, -1);
  EXPECT_EQ(other->NextSubItem, nullptr);
}

TEST(DataBlockItemTest, LongChainIsFreedWithoutDeepRecursion) {
  // The chain is built by hand with 300000 links after the head. Resetting the head must free
  // every link; a release that recursed once per link would need that many nested frames, so
  // passing depends on freeing in a loop.
  auto head = std::make_unique<TDataBlockItem>("<item type=\"word\"/>");
  TDataBlockItem* tail = head.get();
  for (int i = 0; i < 300000; ++i) {
    tail->NextSubItem = std::make_unique<TDataBlockItem>("");
    tail = tail->NextSubItem.get();
  }
  head.reset();
}

// Adds a temporary directory to the EDD fixture. directory is declared after temp, so it is read
// from the directory once that directory exists.
class EDDFileOnDiskTest : public EDDFileTest {
 protected:
  void SetUp() override { ASSERT_FALSE(directory.empty()); }

  std::string Write(const std::string& name, const std::string& bytes) {
    return temp.Write(name, bytes);
  }

  test::TTempDirectory temp{"orlimbex-edd"};
  const std::string directory = temp.Path();
};

TEST_F(EDDFileOnDiskTest, ReadsLfOrCrLfLines) {
  // The same file object loads twice, and the count of 2 shows that a second load adds its devices
  // to the first. The LF file also ends without a final line end.
  EXPECT_TRUE(file.LoadFromFile(Write(
      "crlf.edd", ";c\r\n<EDDV3_Quorvantis>\r\n<device name=\"a\"/>\r\n</EDDV3_Quorvantis>\r\n")));
  EXPECT_TRUE(file.LoadFromFile(
      Write("lf.edd", ";c\n<EDDV3_Quorvantis>\n<device name=\"b\"/>\n</EDDV3_Quorvantis>")));
  EXPECT_EQ(file.GetCount(), 2);
  EXPECT_TRUE(errors.Reports.empty());
}

TEST_F(EDDFileOnDiskTest, EveryLineEndLoadsTheSameDescription) {
  const Lines lines = {
      "; Orlimbex device descriptions",
      "; pumps first",
      "<EDDV3_Quorvantis>",
      "  <!-- the pump -->",
      "  <device name=\"Pump\"><requestlist>",
      "    <request name=\"r\" address=\"0\" size=\"1\"><datablock>",
      "      <item type=\"word\" proc=\"value\" qvaddress=\"1\"/>",
      "    </datablock></request>",
      "  </requestlist></device>",
      "  <device name=\"Tank\"/>",
      "</EDDV3_Quorvantis>",
  };
  struct Case {
    const char* what;
    // The ends are used in turn, one per line, so the "all three in turn" row gives "\r", "\n",
    // "\r\n", "\r" and so on.
    std::vector<std::string> lineEnds;  // used in turn, the last one also ends the file
  };
  const Case cases[] = {
      {"CR LF", {"\r\n"}},
      {"LF", {"\n"}},
      {"lone CR", {"\r"}},
      {"all three in turn", {"\r", "\n", "\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes;
    for (std::size_t i = 0; i < lines.size(); ++i)
      bytes += lines[i] + c.lineEnds[i % c.lineEnds.size()];
    RecordingErrors caseErrors;
    TEDDModbusFile caseFile(&caseErrors);
    EXPECT_TRUE(caseFile.LoadFromFile(Write("lines.edd", bytes)));
    EXPECT_TRUE(caseErrors.Reports.empty());
    ASSERT_EQ(caseFile.GetCount(), 2);
    EXPECT_NE(caseFile.FindDevice("Tank"), nullptr);
    const TDeviceDescription* pump = caseFile.FindDevice("Pump");
    ASSERT_NE(pump, nullptr);
    ASSERT_EQ(pump->Requests.GetCount(), 1);
    EXPECT_EQ(pump->Requests.Request(0)->DataBlock->GetCount(), 1);
  }
}

// The buffer follows the file's size, not the size a file may have at most.
TEST_F(EDDFileOnDiskTest, ReadingASmallFileTakesLittleMemory) {
  // The test is skipped where the address space cannot be limited, because a sanitizer needs it.
  if (!test::kAddressSpaceCanBeLimited) GTEST_SKIP() << "the sanitizer needs the address space";
  const std::string path =
      Write("small.edd", ";c\r\n<EDDV3_Quorvantis><device name=\"a\"/></EDDV3_Quorvantis>\r\n");
  // The limit is smaller than kMaxFileSize, so the load succeeds within it only if the buffer
  // follows the real file size.
  constexpr std::size_t kHeadroom = 16 * 1024 * 1024;
  static_assert(kHeadroom < TEDDV3File::kMaxFileSize);
  EXPECT_TRUE(test::SucceedsWithinAddressSpace(kHeadroom, [&path] {
    // A null error object is accepted for loading.
    TEDDModbusFile limited(nullptr);
    return limited.LoadFromFile(path) && limited.GetCount() == 1;
  }));
}

TEST_F(EDDFileOnDiskTest, UnreadableFilesFailWithoutReport) {
  // resize_file grows the empty file with zero bytes to one byte over kMaxFileSize.
  const std::string oversized = Write("big.edd", "");
  std::filesystem::resize_file(oversized, TEDDV3File::kMaxFileSize + 1);
  // A missing file, a directory, an empty file and the oversized file each return false without a
  // report, and no devices are added.
  for (const std::string& path :
       {directory + "/missing.edd", directory, Write("empty.edd", ""), oversized}) {
    EXPECT_FALSE(file.LoadFromFile(path)) << path;
  }
  EXPECT_FALSE(file.LoadFromStrings({}));
  EXPECT_TRUE(errors.Reports.empty());
  EXPECT_EQ(file.GetCount(), 0);

  TEDDModbusFile unreported(nullptr);
  // With no error object a failing load still returns false; the report simply has nowhere to go.
  EXPECT_FALSE(unreported.LoadFromStrings({InRequests("<request/>")}));
}

}  // namespace
}  // namespace orlimbex
