#include "modbus/ModbusFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orlimbex {
namespace {

TEST(ModbusFrameTest, HexHelpers) {
  EXPECT_EQ(ByteToHex(0x0A), "0A");
  EXPECT_EQ(ByteToHex(0xFF), "FF");
  EXPECT_EQ(WordToHex(0x1170), "1170");

  std::string text = "fa 0B";
  EXPECT_EQ(ExtractHexByte(text), 0xFA);
  EXPECT_EQ(text, "0B");
  text = "zz01";
  EXPECT_EQ(ExtractHexByte(text), 0);  // not hex: 0, no error
  EXPECT_EQ(text, "01");
  text = "7";
  EXPECT_EQ(ExtractHexByte(text), 7);
  EXPECT_EQ(text, "");
  text = "";
  EXPECT_EQ(ExtractHexByte(text), 0);

  EXPECT_EQ(HexToBinary("0001FF7"), std::string("\x00\x01\xFF\x07", 4));
  EXPECT_EQ(HexToBinary(""), "");
  EXPECT_EQ(CalcLRC(":010300000002"), 0xFA);
  EXPECT_EQ(CalcLRC(":"), 0);
  EXPECT_EQ(CalcLRC(""), 0);
}

struct ReadFrameCase {
  const char* frame;
  int32_t address;
  uint16_t function;
  int32_t start;
  int32_t quantity;
};

TEST(ModbusFrameTest, ReadRequests) {
  const ReadFrameCase cases[] = {
      {":010300000002FA\r\n", 1, 3, 0, 2},
      {":000100000002FD\r\n", 256, 1, 0, 2},  // only the low byte of the address is sent
      {":0104FFFF0001FC\r\n", 1, 4, -1, 1},
  };
  for (const ReadFrameCase& c : cases) {
    EXPECT_EQ(BuildReadFrame(c.address, c.function, c.start, c.quantity), c.frame) << c.frame;
  }
}

struct WriteFrameCase {
  const char* frame;
  uint16_t function;
  double value;
  TWriteFrameResult result;
};

TEST(ModbusFrameTest, WriteRequestsToRegisterTenOfDeviceOne) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const WriteFrameCase cases[] = {
      {":0106000A11706E\r\n", 6, 70000, TWriteFrameResult::Built},
      {":0106000AFFFFF1\r\n", 6, -1, TWriteFrameResult::Built},
      {":0106000A0002ED\r\n", 6, 2.5, TWriteFrameResult::Built},  // ties to even
      {":0105000A0000F0\r\n", 5, 0, TWriteFrameResult::Built},
      {":0105000A0000F0\r\n", 5, -3, TWriteFrameResult::Built},
      {":0105000AFF00F1\r\n", 5, 0.1, TWriteFrameResult::Built},
      {":0110000A00020400020001DC\r\n", 16, 65538, TWriteFrameResult::Built},
      {":0110000A000204", 16, 3e9, TWriteFrameResult::ValueOutOfRange},
      {":0106000A", 6, nan, TWriteFrameResult::ValueOutOfRange},
      {"", 3, 1, TWriteFrameResult::UnsupportedFunction},
      {"", 15, 1, TWriteFrameResult::UnsupportedFunction},
  };
  for (const WriteFrameCase& c : cases) {
    std::string frame = "stale";
    EXPECT_EQ(BuildWriteFrame(1, c.function, 10, c.value, frame), c.result) << c.frame;
    EXPECT_EQ(frame, c.frame);
  }
}

struct ReplyCase {
  const char* reply;
  int32_t deviceAddress;
  int32_t writeCode;
};

TEST(ModbusFrameTest, ReplyChecks) {
  const ReplyCase cases[] = {
      {":010300000002FA\r\n", 1, 0},
      {":010300000002FA", 1, 0},
      {"  \t:010300000002FA\r\n", 1, 0},
      {":010300000002fa\r\n", 1, 0},  // lower-case hex reads the same
      {":010300000002FB\r\n", 1, -9},
      {":01030000000", 1, -9},  // a reply still arriving
      {":", 1, -12},
      {"::", 1, -12},
      {"", 1, -12},
      {"x010300000002FA", 1, -12},
      {":010300000002FA\r\n", 2, -10},
      {":010300000002FA\r\n", 256, -10},
      {":0183027A\r\n", 1, -11},
      {":0180027D\r\n", 1, 0},
      {":01030400010002F5\r\n", 1, 0},
      {":010302007F3\r\n", 1, 0},  // odd last digit
  };
  for (const ReplyCase& c : cases) {
    EXPECT_EQ(CheckWriteReply(c.reply, c.deviceAddress), c.writeCode) << c.reply;
    std::string data = "stale";
    EXPECT_EQ(CheckReadReply(c.reply, c.deviceAddress, data), c.writeCode) << c.reply;
    if (c.writeCode != 0) {
      EXPECT_EQ(data, "") << c.reply;
    }
  }
  std::string data;
  ASSERT_EQ(CheckReadReply(":01030400010002F5\r\n", 1, data), 0);
  EXPECT_EQ(data, std::string("\x00\x01\x00\x02", 4));
  ASSERT_EQ(CheckReadReply(":010302007F3", 1, data), 0);
  EXPECT_EQ(data, std::string("\x00\x07", 2));
}

TEST(ModbusFrameTest, AnyReplyBytesAreChecked) {
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    for (const std::string& reply : {std::string(1, ch), std::string(":") + ch + ch + ch,
                                     std::string(":01") + ch + "FA", std::string(":01") + ch}) {
      std::string data;
      CheckReadReply(reply, 1, data);
      CheckWriteReply(reply, 1);
    }
  }
}

}  // namespace
}  // namespace orlimbex
