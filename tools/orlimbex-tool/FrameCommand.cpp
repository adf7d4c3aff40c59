/*
 * Implements frame, with three subcommands chosen by the first argument. read and write build a
 * Modbus request frame from numbers and print it with CR and LF spelled out. check unescapes a
 * reply and validates it either on its own or against a parsed request, printing the reply code
 * and any data bytes. Whenever a subcommand returns 2, the dispatcher prints usage, so each
 * argument error only has to return 2.
 */
#include "tools/orlimbex-tool/FrameCommand.h"

#include <cstdio>

#include "base/Text.h"
#include "modbus/ModbusFrame.h"
#include "platform/ConsoleText.h"

namespace orlimbex {

namespace {

void PrintUsage() {
  WriteText(
      stderr,
      "usage: orlimbex-tool frame read ADDRESS FUNCTION START QUANTITY\n"
      "       orlimbex-tool frame write ADDRESS FUNCTION REGISTER VALUE\n"
      "       orlimbex-tool frame check ADDRESS 'REPLY' --request 'REQUEST'\n"
      "       orlimbex-tool frame check ADDRESS 'REPLY' [--read]\n"
      "  Numbers are decimal or $hex. Frames are printed with CR LF written as \\r\\n; in a\n"
      "  REPLY or REQUEST, \\r and \\n stand for CR and LF. check prints the reply code (0\n"
      "  accepted, -9 LRC, -10 address, -11 exception, -12 not a frame, -13 not the answer to\n"
      "  the request), for a read also the data bytes in hex. With --request the reply is\n"
      "  checked as the driver checks it, against the request it answers (function, byte count,\n"
      "  echoed register and value), and a second line says what differed. Without it only the\n"
      "  frame itself is checked (--read: as a read reply).\n");
}

// CR and LF spelled out, so a frame reads on one line.
std::string Visible(const std::string& frame) {
  // Only CR and LF are spelled out; every other byte is copied unchanged.
  std::string text;
  for (char c : frame) {
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return text;
}

// Reverses Visible for \r and \n only. Any other backslash stays literal, including a trailing
// one: "a\x" stays "a\x".
std::string Unescape(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
      result += text[++i] == 'r' ? '\r' : '\n';
    } else {
      result += text[i];
    }
  }
  return result;
}

// Parses count texts, starting at texts[first], into values, and stops at the first text that is
// not a number after naming it on stderr. The caller must supply first+count texts and a values
// array at least count long.
bool ReadNumbers(const std::vector<std::string>& texts, std::size_t first, std::size_t count,
                 int32_t* values) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!ParseInteger(texts[first + i], values[i])) {
      PrintText(stderr, "orlimbex-tool frame: '%s' is not a number\n", texts[first + i].c_str());
      return false;
    }
  }
  return true;
}

int RunRead(const std::vector<std::string>& arguments) {
  int32_t numbers[4] = {};
  // The size check runs first, so ReadNumbers only ever reads indices 1 to 4: address, function,
  // start and quantity.
  if (arguments.size() != 5 || !ReadNumbers(arguments, 1, 4, numbers)) return 2;
  PrintText(
      stdout, "%s\n",
      Visible(BuildReadFrame(numbers[0], static_cast<uint16_t>(numbers[1]), numbers[2], numbers[3]))
          .c_str());
  return 0;
}

int RunWrite(const std::vector<std::string>& arguments) {
  int32_t numbers[3] = {};
  double value = 0;
  if (arguments.size() != 5 || !ReadNumbers(arguments, 1, 3, numbers)) return 2;
  // The value is parsed as a double. BuildWriteFrame then decides whether it has an integer form
  // for the function.
  if (!ParseDouble(TrimText(arguments[4]), value)) {
    PrintText(stderr, "orlimbex-tool frame: '%s' is not a number\n", arguments[4].c_str());
    return 2;
  }
  const auto function = static_cast<uint16_t>(numbers[1]);
  std::string frame;
  switch (BuildWriteFrame(numbers[0], function, numbers[2], value, frame)) {
    case TWriteFrameResult::Built:
      PrintText(stdout, "%s\n", Visible(frame).c_str());
      return 0;
    case TWriteFrameResult::UnsupportedFunction:
      PrintText(stdout, "ERROR::Unsupported MODBUS function! (%u)\n", function);
      return 1;
    case TWriteFrameResult::ValueOutOfRange:
      PrintText(stdout, "ERROR: the value %s has no integer form for function %u\n",
                arguments[4].c_str(), function);
      return 1;
  }
  // Reached only if BuildWriteFrame returns something other than the three results handled above.
  return 1;
}

std::string HexBytes(const std::string& bytes) {
  std::string hex;
  for (char byte : bytes)
    hex += ByteToHex(static_cast<uint8_t>(byte));
  return hex;
}

void PrintCode(int32_t code, const std::string& data) {
  const std::string hex = HexBytes(data);
  // The code is printed alone when there are no data bytes; otherwise the code is followed by the
  // data in hex.
  PrintText(stdout, hex.empty() ? "%d\n" : "%d %s\n", code, hex.c_str());
}

// The check the driver makes: against the request the reply answers.
int CheckAgainstRequest(const std::string& reply, const std::string& requestText, int32_t address) {
  TModbusRequest request;
  if (!ParseRequestFrame(Unescape(requestText), request)) {
    PrintText(stderr, "orlimbex-tool frame: '%s' is not a request frame\n", requestText.c_str());
    return 2;
  }
  std::string mismatch;
  std::string data;
  // Replies to functions 5, 6, 15 and 16 are checked as write replies; replies to any other
  // function are checked as read replies that return data.
  const bool write = request.Function == 5 || request.Function == 6 || request.Function == 15 ||
                     request.Function == 16;
  const int32_t code = write ? CheckWriteReply(reply, request, address, &mismatch)
                             : CheckReadReply(reply, request, address, data, &mismatch);
  PrintCode(code, data);
  if (!mismatch.empty())
    PrintText(stdout, "reply does not answer the request: %s\n", mismatch.c_str());
  // Returns 0 even when the reply is rejected or does not answer the request; the outcome is in
  // the printed code. Only an unparsable request returns 2.
  return 0;
}

int RunCheck(const std::vector<std::string>& arguments) {
  bool read = false;
  std::string request;
  std::vector<std::string> positional;
  // A --request with nothing after it is kept as a positional argument, which makes three
  // positionals and so returns 2.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--read") {
      read = true;
    } else if (arguments[i] == "--request" && i + 1 < arguments.size()) {
      request = arguments[++i];
    } else {
      positional.push_back(arguments[i]);
    }
  }
  int32_t address = 0;
  // Exactly an address and a reply are required.
  if (positional.size() != 2 || !ReadNumbers(positional, 0, 1, &address)) return 2;
  const std::string reply = Unescape(positional[1]);
  if (!request.empty()) return CheckAgainstRequest(reply, request, address);
  // Without --request or --read, the reply is checked as a write reply and only its code is
  // printed.
  if (!read) {
    PrintText(stdout, "%d\n", CheckWriteReply(reply, address));
    return 0;
  }
  std::string data;
  const int32_t code = CheckReadReply(reply, address, data);
  PrintCode(code, data);
  return 0;
}

}  // namespace

int RunFrameCommand(const std::vector<std::string>& arguments) {
  // Each test matches one subcommand. An empty or unknown first argument leaves result at 2, which
  // prints usage.
  int result = 2;
  if (!arguments.empty() && arguments[0] == "read") result = RunRead(arguments);
  if (!arguments.empty() && arguments[0] == "write") result = RunWrite(arguments);
  if (!arguments.empty() && arguments[0] == "check") result = RunCheck(arguments);
  if (result == 2) PrintUsage();
  return result;
}

}  // namespace orlimbex
