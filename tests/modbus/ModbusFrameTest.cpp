/*
 * Exercises the Modbus ASCII frame helpers: hex conversion and the LRC, request frames for reads
 * and writes, and reply checks that look either at the frame alone or at the request it answers,
 * as parsed by ParseRequestFrame. Each check returns 0 on success and otherwise a negative code.
 * The code is -12 for text that is not a frame, -9 for a wrong LRC or a cut-short frame, -10 for
 * another device's address, -11 for an exception to the expected function and -13 for a reply that
 * does not answer its request. Frame, LRC and address failures come before request mismatches.
 */
#include "modbus/ModbusFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orlimbex {
namespace {

TEST(ModbusFrameTest, HexHelpers) {
  // Hex output is upper case and padded to two digits per byte.
  EXPECT_EQ(ByteToHex(0x0A), "0A");
  EXPECT_EQ(ByteToHex(0xFF), "FF");
  EXPECT_EQ(WordToHex(0x1170), "1170");

  // ExtractHexByte takes one byte from the front, accepting lower-case digits, and leaves "0B"
  // with the space gone; a pair that is not hex still consumes its two characters and yields 0.
  std::string text = "fa 0B";
  EXPECT_EQ(ExtractHexByte(text), 0xFA);
  EXPECT_EQ(text, "0B");
  text = "zz01";
  EXPECT_EQ(ExtractHexByte(text), 0);  // not hex: 0, no error
  EXPECT_EQ(text, "01");
  // A single remaining digit is read as a whole byte and empties the text.
  text = "7";
  EXPECT_EQ(ExtractHexByte(text), 7);
  EXPECT_EQ(text, "");
  text = "";
  EXPECT_EQ(ExtractHexByte(text), 0);

  // An odd trailing digit becomes its own byte: "0001FF7" gives 00 01 FF 07.
  EXPECT_EQ(HexToBinary("0001FF7"), std::string("\x00\x01\xFF\x07", 4));
  EXPECT_EQ(HexToBinary(""), "");
  // The leading colon is skipped; the bytes 01 03 00 00 00 02 sum to 6, and 256 - 6 = 250 = 0xFA.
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
  // Each frame is colon, address, function, start and quantity in hex, the LRC, then CR LF; start
  // -1 goes out as FFFF and address 256 as 00, and the LRC covers the bytes actually sent
  // (00+01+00+00+00+02 = 3 gives FD).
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
  // For function 6 only the low 16 bits are sent, so 70000 = 0x11170 becomes 1170, -1 becomes
  // FFFF, and 2.5 goes out as 2. Function 5 sends FF00 for a positive value and 0000 for zero or
  // below. Function 16 writes two registers, low word first, so 65538 = 0x10002 goes out as 0002
  // then 0001. A refused value leaves the frame built so far. An unsupported function leaves the
  // frame empty.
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
    // The frame starts non-empty so each case shows the call overwrites it whatever the result.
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
  // Leading whitespace, a missing CR LF and lower-case hex are accepted; address 256 cannot match
  // the one-byte 01, and an exception (83 for 03) gives -11 while function 80 passes. In
  // ":010302007F3" the last two digits are the LRC and the odd digit before them is one data byte:
  // 01+03+02+00+07 = 13, and 256 - 13 = 0xF3.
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
    // Any failure leaves the data empty.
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

TEST(ModbusFrameTest, RequestFramesGiveWhatTheirRepliesMustAnswer) {
  TModbusRequest request;
  ASSERT_TRUE(ParseRequestFrame(":01030000000AF2\r\n", request));
  EXPECT_EQ(request.Function, 3);
  EXPECT_EQ(request.First, 0);
  EXPECT_EQ(request.Second, 10);
  ASSERT_TRUE(ParseRequestFrame(":0110000A00020400020001DC\r\n", request));
  EXPECT_EQ(request.Function, 16);
  EXPECT_EQ(request.First, 10);
  EXPECT_EQ(request.Second, 2);
  // A request needs the colon, address, function, two words and a correct LRC.
  for (const char* notARequest : {"", ":0103000AF2", ":01030000000AF3\r\n", "01030000000AF2"})
    EXPECT_FALSE(ParseRequestFrame(notARequest, request)) << notARequest;
}

struct AnswerCase {
  const char* reply;
  const char* request;
  int32_t code;
  const char* mismatch;  // what the check says differed
  const char* data;      // hex data bytes of an accepted read
};

// Every reply is checked against the request it answers.
TEST(ModbusFrameTest, ReadRepliesAnswerTheirRequest) {
  // Register reads expect a byte count of twice the quantity with that many data bytes, and bit
  // reads one byte per eight bits rounded up. An unknown function only has to carry as many bytes
  // as it announces.
  const AnswerCase cases[] = {
      {":01031000010002000300040005000600070008C8\r\n", ":010300000008F4\r\n", 0, "",
       "00010002000300040005000600070008"},
      // the right data under another function
      {":01041000010002000300040005000600070008C7\r\n", ":010300000008F4\r\n", -13,
       "function 4, expected 3", ""},
      // byte count 2 with 16 data bytes, 16 with 4, 4 with 4 (two registers of eight)
      {":01030200010002000300040005000600070008D6\r\n", ":010300000008F4\r\n", -13,
       "byte count 2, expected 16", ""},
      {":01031000010002E9\r\n", ":010300000008F4\r\n", -13, "data bytes 4, expected 16", ""},
      {":01030400010002F5\r\n", ":010300000008F4\r\n", -13, "byte count 4, expected 16", ""},
      // our own request sent back by the line
      {":01030000000AF2\r\n", ":01030000000AF2\r\n", -13, "byte count 0, expected 20", ""},
      {":0103FC\r\n", ":010300000008F4\r\n", -13, "no byte count", ""},
      // one data byte too many
      {":0103040001000200F5\r\n", ":010300000002FA\r\n", -13, "data bytes 5, expected 4", ""},
      // exceptions: this function's with its code, another function's, a malformed one
      {":0183027A\r\n", ":010300000008F4\r\n", -11, "", ""},
      {":01840279\r\n", ":010300000008F4\r\n", -13, "function 132, expected 3", ""},
      {":0183020179\r\n", ":010300000008F4\r\n", -13,
       "exception reply with 2 data bytes, expected 1", ""},
      // bits: 10 coils in two bytes, 16 in two, 17 in three
      {":010102FF03FA\r\n", ":01010000000AF4\r\n", 0, "", "FF03"},
      {":010201FFFD\r\n", ":010200000010ED\r\n", -13, "byte count 1, expected 2", ""},
      {":010103010203F5\r\n", ":010100000011ED\r\n", 0, "", "010203"},
      // a function whose reply layout is unknown answers with as many bytes as it announces
      {":014102ABCD44\r\n", ":01410000000AB4\r\n", 0, "", "ABCD"},
      {":014103ABCD43\r\n", ":01410000000AB4\r\n", -13, "byte count 3, expected 2", ""},
      // frame checks still come first
      {":01031000010002000300040005000600070008C8\r\n", ":020300000008F3\r\n", -10, "", ""},
      {":01041000010002000300040005000600070008BF\r\n", ":010300000008F4\r\n", -9, "", ""},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.reply);
    TModbusRequest request;
    ASSERT_TRUE(ParseRequestFrame(c.request, request));
    // The device address is the request's first byte.
    const int32_t deviceAddress =
        static_cast<uint8_t>(HexToBinary(std::string(c.request + 1, 2))[0]);
    std::string data = "stale";
    std::string mismatch;
    EXPECT_EQ(CheckReadReply(c.reply, request, deviceAddress, data, &mismatch), c.code);
    EXPECT_EQ(mismatch, c.mismatch);
    std::string hex;
    for (char byte : data)
      hex += ByteToHex(static_cast<uint8_t>(byte));
    EXPECT_EQ(hex, c.data);
  }
}

TEST(ModbusFrameTest, WriteRepliesEchoTheirRequest) {
  // A write reply must echo the request: the register and value for functions 6 and 5, the start
  // and quantity for 16, always in four data bytes.
  const AnswerCase cases[] = {
      {":0106000A002AC5\r\n", ":0106000A002AC5\r\n", 0, "", ""},
      {":0106000B002AC4\r\n", ":0106000A002AC5\r\n", -13, "register 11, expected 10", ""},
      {":0106000A002BC4\r\n", ":0106000A002AC5\r\n", -13, "value 43, expected 42", ""},
      {":0105000A002AC6\r\n", ":0106000A002AC5\r\n", -13, "function 5, expected 6", ""},
      {":0106000AEF\r\n", ":0106000A002AC5\r\n", -13, "data bytes 2, expected 4", ""},
      {":0106000A002A00C5\r\n", ":0106000A002AC5\r\n", -13, "data bytes 5, expected 4", ""},
      {":0105000AFF00F1\r\n", ":0105000AFF00F1\r\n", 0, "", ""},
      {":0105000A0000F0\r\n", ":0105000AFF00F1\r\n", -13, "value 0, expected 65280", ""},
      {":011000140002D9\r\n", ":0110001400020400150000C0\r\n", 0, "", ""},
      {":011000140001DA\r\n", ":0110001400020400150000C0\r\n", -13, "quantity 1, expected 2", ""},
      {":011000150002D8\r\n", ":0110001400020400150000C0\r\n", -13, "start 21, expected 20", ""},
      {":01860277\r\n", ":0106000A002AC5\r\n", -11, "", ""},
      {":0183027A\r\n", ":0106000A002AC5\r\n", -13, "function 131, expected 6", ""},
      {":0206000A002AC4\r\n", ":0106000A002AC5\r\n", -10, "", ""},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.reply);
    TModbusRequest request;
    ASSERT_TRUE(ParseRequestFrame(c.request, request));
    std::string mismatch;
    EXPECT_EQ(CheckWriteReply(c.reply, request, 1, &mismatch), c.code);
    EXPECT_EQ(mismatch, c.mismatch);
  }
}

TEST(ModbusFrameTest, AnyReplyBytesAreChecked) {
  // There are no expectations here: every byte value in each position must go through all four
  // checks without the test program failing.
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    for (const std::string& reply : {std::string(1, ch), std::string(":") + ch + ch + ch,
                                     std::string(":01") + ch + "FA", std::string(":01") + ch}) {
      std::string data;
      CheckReadReply(reply, 1, data);
      CheckWriteReply(reply, 1);
      CheckReadReply(reply, TModbusRequest{3, 0, 1}, 1, data);
      CheckWriteReply(reply, TModbusRequest{6, 0, 1}, 1);
    }
  }
}

}  // namespace
}  // namespace orlimbex
