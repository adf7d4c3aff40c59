// What the connections make of a device's properties, and the ICMP check before opening. No
// device is needed: the ICMP cases use loopback and skip where the machine forbids ICMP sockets.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/Cp1251.h"
#include "description/DevicePropertyList.h"
#include "kernel/TerminalDataClass.h"
#include "platform/IcmpEcho.h"
#include "platform/SerialPort.h"
#include "transport/QVTCPConnection.h"
#include "transport/RS232Connection.h"

namespace orlimbex {
namespace {

using TSettings = std::vector<std::pair<std::string, std::string>>;

// Stores every pair in order as a property of text kind, numeric settings such as TimeOut
// included.
void Fill(TDevicePropertyList& list, const TSettings& settings) {
  for (const auto& [name, value] : settings)
    list.SetValue(name, value, kPropertyKindText);
}

// Every setting each transport reads, so that a change of any one of them can be tried.
const TSettings kSerialBase = {
    {"RS232Port", "COM1"},           {"TimeOut", "200"},     {"RS232BaudRate", "115200"},
    {"RS232StopBits", "2"},          {"RS232ByteSize", "7"}, {"RS232Parity", "2"},
    {"DeviceIPAddress", "10.0.0.9"}, {"PINGTimeOut", "300"}, {"ICMPOnConnect", "TRUE"},
};
// ICMPOnConnect is FALSE here, although the TCP default is TRUE, so the IcmpIgnored row sets it
// back to TRUE.
const TSettings kTcpBase = {
    {"DeviceIPAddress", "10.0.0.9"}, {"IPPort", "4001"},         {"TimeOut", "200"},
    {"PINGTimeOut", "300"},          {"ICMPOnConnect", "FALSE"}, {"TypeOfConnection", "TCP/IP"},
};

// Neither constructor opens anything, and the two transports differ in one shared default:
// ICMPOnConnect is off for serial and on for TCP.
TEST(ConnectionSettingsTest, MissingPropertiesTakeTheTransportsDefaults) {
  const TDevicePropertyList empty;
  const TRS232_Connection serial(empty);
  EXPECT_EQ(serial.PortName, "");
  EXPECT_EQ(serial.TimeOut, 1000);
  EXPECT_EQ(serial.BaudRate, 9600u);
  EXPECT_EQ(serial.StopBits, 0);
  EXPECT_EQ(serial.ByteSize, 8);
  EXPECT_EQ(serial.Parity, 256);  // its low byte, 0, is what reaches the port: no parity
  EXPECT_EQ(serial.PINGTimeOut, 500);
  EXPECT_FALSE(serial.ICMPOnConnect);
  EXPECT_FALSE(serial.IsOpen());

  const TQVTCPConnection tcp(empty);
  EXPECT_EQ(tcp.DeviceIPAddress, "");
  EXPECT_EQ(tcp.IPPort, 502);
  EXPECT_EQ(tcp.TimeOut, 1000);
  EXPECT_EQ(tcp.PINGTimeOut, 500);
  EXPECT_TRUE(tcp.ICMPOnConnect);
  EXPECT_FALSE(tcp.IsOpen());
}

TEST(ConnectionSettingsTest, DescribeConnectionAndCloseAfterCycle) {
  TDevicePropertyList serialList;
  Fill(serialList, kSerialBase);
  TRS232_Connection serial(serialList);
  TDevicePropertyList tcpList;
  Fill(tcpList, kTcpBase);
  TQVTCPConnection tcp(tcpList);

  TTerminalDataClass log;
  serial.DescribeConnection(&log);
  tcp.DescribeConnection(&log);
  // Each DescribeConnection adds one line to the log, and the log's text joins the lines with CR
  // LF, with none after the last.
  EXPECT_EQ(log.GetText(),
            "Connecting via COM1 on speed 115200 bod/sec\r\nConnecting to 10.0.0.9 port 4001");
  // A null log must be accepted without output or failure.
  serial.DescribeConnection(nullptr);

  EXPECT_FALSE(serial.CloseAfterCycle());  // the port stays open between cycles
  EXPECT_TRUE(tcp.CloseAfterCycle());
}

// One row of the change tables: the property to set or remove in a copy of the base settings, and
// whether SettingsChanged must then report a change.
struct TChangeCase {
  const char* name;
  const char* property;
  const char* value;  // null: the property is removed
  bool changed;
};

// GoogleTest prints a parameter through this overload, so a failing row is shown by its name
// field.
void PrintTo(const TChangeCase& change, std::ostream* out) {
  *out << change.name;
}

// Builds the connection from the base settings, then builds a second list from the same base with
// one property set or removed. It then asks whether the connection sees that list as different
// from the one it was built with.
template <typename TConnection>
bool ChangedAfter(const TSettings& base, const TChangeCase& change) {
  TDevicePropertyList original;
  Fill(original, base);
  TConnection connection(original);
  TDevicePropertyList now;
  Fill(now, base);
  if (change.value == nullptr) {
    now.DeleteProperty(change.property);
  } else {
    now.SetValue(change.property, change.value, kPropertyKindText);
  }
  return connection.SettingsChanged(now);
}

class SerialSettingsChangedTest : public ::testing::TestWithParam<TChangeCase> {};

TEST_P(SerialSettingsChangedTest, ComparesTheLineSettingsAndTheTransport) {
  EXPECT_EQ(ChangedAfter<TRS232_Connection>(kSerialBase, GetParam()), GetParam().changed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SerialSettingsChangedTest,
    ::testing::Values(TChangeCase{"Nothing", "RS232Port", "COM1", false},
                      TChangeCase{"OtherPort", "RS232Port", "COM2", true},
                      TChangeCase{"PortLetterCase", "RS232Port", "com1", false},
                      TChangeCase{"PortWithDevicePrefix", "RS232Port", "\\\\.\\COM1", false},
                      TChangeCase{"TimeOut", "TimeOut", "201", true},
                      TChangeCase{"BaudRateAbove16Bits", "RS232BaudRate", "115200", false},
                      TChangeCase{"BaudRateLowBitsEqual", "RS232BaudRate", "49664", true},
                      TChangeCase{"StopBits", "RS232StopBits", "0", true},
                      TChangeCase{"ByteSize", "RS232ByteSize", "8", true},
                      TChangeCase{"Parity", "RS232Parity", "0", true},
                      TChangeCase{"ParityMissing", "RS232Parity", nullptr, true},
                      TChangeCase{"IPAddressIgnored", "DeviceIPAddress", "10.0.0.1", false},
                      TChangeCase{"PingTimeOutIgnored", "PINGTimeOut", "900", false},
                      TChangeCase{"IcmpIgnored", "ICMPOnConnect", "FALSE", false},
                      // A TCP device on the same port name must never get this open port.
                      TChangeCase{"TcpDevice", "TypeOfConnection", "TCP/IP", true},
                      TChangeCase{"TcpRtuDevice", "TypeOfConnection", "TCP/RTU", true},
                      TChangeCase{"OtherSerialType", "TypeOfConnection", "RS485", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The stored parity value is compared, with a missing one counted as its default 256. The table's
// ParityMissing row reports a change only because its base holds 2.
TEST(ConnectionSettingsTest, MissingParityComparesEqualToItsDefault) {
  TDevicePropertyList list;
  TRS232_Connection serial(list);
  EXPECT_FALSE(serial.SettingsChanged(list));
  list.SetValue("RS232Parity", "256", kPropertyKindInteger);
  EXPECT_FALSE(serial.SettingsChanged(list));
  list.SetValue("RS232Parity", "0", kPropertyKindInteger);
  EXPECT_TRUE(serial.SettingsChanged(list));  // same low byte, but another stored value
}

class TcpSettingsChangedTest : public ::testing::TestWithParam<TChangeCase> {};

TEST_P(TcpSettingsChangedTest, ComparesAddressPortTimeOutAndTheTransport) {
  EXPECT_EQ(ChangedAfter<TQVTCPConnection>(kTcpBase, GetParam()), GetParam().changed);
}

// Address and type compare as exact text, so a trailing blank or lower-case tcp/ip counts as a
// change, while TCP/RTU counts the same as TCP/IP. A missing port is taken as 502, which differs
// from the base 4001, and a missing type counts as a change.
INSTANTIATE_TEST_SUITE_P(
    Table, TcpSettingsChangedTest,
    ::testing::Values(TChangeCase{"Nothing", "IPPort", "4001", false},
                      TChangeCase{"Address", "DeviceIPAddress", "10.0.0.10", true},
                      TChangeCase{"AddressWithBlank", "DeviceIPAddress", "10.0.0.9 ", true},
                      TChangeCase{"Port", "IPPort", "502", true},
                      TChangeCase{"PortMissing", "IPPort", nullptr, true},
                      TChangeCase{"TimeOut", "TimeOut", "1000", true},
                      TChangeCase{"PingTimeOutIgnored", "PINGTimeOut", "900", false},
                      TChangeCase{"IcmpIgnored", "ICMPOnConnect", "TRUE", false},
                      TChangeCase{"SerialIgnored", "RS232Port", "COM7", false},
                      TChangeCase{"RtuConverter", "TypeOfConnection", "TCP/RTU", false},
                      TChangeCase{"SerialDevice", "TypeOfConnection", "RS232", true},
                      TChangeCase{"TypeMissing", "TypeOfConnection", nullptr, true},
                      TChangeCase{"TypeInOtherCase", "TypeOfConnection", "tcp/ip", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A port name with the device it names on Linux and on Windows.
struct TPortNameCase {
  const char* name;
  const char* linuxPath;
  const char* windowsPath;
};

TEST(ConnectionSettingsTest, PortNamesMapToDevicePaths) {
  const TPortNameCase cases[] = {
      {"COM1", "/dev/ttyS0", "\\\\.\\COM1"},
      {"com2", "/dev/ttyS1", "\\\\.\\COM2"},
      {"Com255", "/dev/ttyS254", "\\\\.\\COM255"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0", ""},
      {"/tmp/link", "/tmp/link", ""},
      {"\\\\.\\COM12", "/dev/ttyS11", "\\\\.\\COM12"},
      {"\\\\.\\CNCA0", "", "\\\\.\\CNCA0"},
      {"\\\\.\\", "", ""},
      {"COM0", "", ""},
      {"COM256", "", ""},
      {"COM01", "", ""},
      {"COM", "", ""},
      {"COM1 ", "", ""},
      {"LPT1", "", ""},
      {"ttyS0", "", ""},
      {"", "", ""},
  };
  for (const TPortNameCase& port : cases) {
#ifdef _WIN32
    const std::string path = port.windowsPath;
#else
    const std::string path = port.linuxPath;
#endif
    EXPECT_EQ(SerialDevicePath(port.name), path) << '"' << port.name << '"';
  }
}

// The check is the same code for both transports; each is tried so that neither forgets it.
template <typename TConnection>
std::pair<bool, std::string> CheckPingWith(const TSettings& settings) {
  // Returns whether the check passed together with the log text it wrote, so each test checks
  // both.
  TDevicePropertyList list;
  Fill(list, settings);
  TConnection connection(list);
  TTerminalDataClass log;
  const bool passed = connection.CheckPing(&log);
  return {passed, log.GetText()};
}

template <typename TConnection>
class CheckPingTest : public ::testing::Test {};
using TConnectionTypes = ::testing::Types<TRS232_Connection, TQVTCPConnection>;
// Every CheckPingTest case runs once for each transport listed here.
TYPED_TEST_SUITE(CheckPingTest, TConnectionTypes);

// With the check off, neither an address nor a reply is needed, and nothing is logged.
TYPED_TEST(CheckPingTest, SwitchedOffPassesSilentlyEvenWithoutAddress) {
  const auto [passed, log] =
      CheckPingWith<TypeParam>({{"ICMPOnConnect", "FALSE"}, {"DeviceIPAddress", ""}});
  EXPECT_TRUE(passed);
  EXPECT_EQ(log, "");
}

TYPED_TEST(CheckPingTest, WithoutAddressFailsAndSaysSo) {
  // Here the address property is absent, not empty, and the message is compared in code page 1251,
  // the form the log holds.
  const auto [passed, log] = CheckPingWith<TypeParam>({{"ICMPOnConnect", "TRUE"}});
  EXPECT_FALSE(passed);
  EXPECT_EQ(log, Cp1251FromUtf8("IP адрес не определен или не верен."));
}

TYPED_TEST(CheckPingTest, LoopbackAnswers) {
  if (!TIcmpEcho().IsOpen()) {
    GTEST_SKIP() << "this machine permits no ICMP socket: neither a raw one (needs root or "
                    "CAP_NET_RAW) nor a ping socket (net.ipv4.ping_group_range excludes our group)";
  }
  const auto [passed, log] = CheckPingWith<TypeParam>(
      {{"ICMPOnConnect", "TRUE"}, {"DeviceIPAddress", "127.0.0.1"}, {"PINGTimeOut", "5000"}});
  EXPECT_TRUE(passed);
  EXPECT_EQ(log, "127.0.0.1: " + Cp1251FromUtf8("ICMP запрос прошел успешно!"));
}

TYPED_TEST(CheckPingTest, AddressNotInPlainDottedDecimalFails) {
  const auto [passed, log] = CheckPingWith<TypeParam>(
      {{"ICMPOnConnect", "TRUE"}, {"DeviceIPAddress", "127.000.0.1"}, {"PINGTimeOut", "2000"}});
  EXPECT_FALSE(passed);
  EXPECT_EQ(log, "127.000.0.1: " + Cp1251FromUtf8("Ошибка контроля связи по протоколу ICMP. "
                                                  "Устройство не доступно."));
}

TEST(PingTest, ReplyAddressMustMatchTheTextExactly) {
  if (!TIcmpEcho().IsOpen()) {
    GTEST_SKIP() << "this machine permits no ICMP socket (see CheckPingTest.LoopbackAnswers)";
  }
  // A non-negative result is success and -1 is failure. The plain loopback address must pass
  // first, so the -1 results below come from the address text and not from a missing reply.
  EXPECT_GE(Ping("127.0.0.1", 5000), 0);
  // The same host, written so that the reply's plain dotted decimal differs from it.
  for (const char* address : {"127.000.0.1", "127.0.0.01", "127.1", "0x7f.0.0.1"})
    EXPECT_EQ(Ping(address, 2000), -1) << address;
}

// These run without the socket check, so -1 is expected whether or not this machine allows ICMP
// sockets.
TEST(PingTest, UnreadableAddressFails) {
  for (const char* address : {"", "not an address", "127.0.0.256"})
    EXPECT_EQ(Ping(address, 200), -1) << address;
}

}  // namespace
}  // namespace orlimbex
