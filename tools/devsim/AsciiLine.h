// The byte stream side of a Modbus-ASCII slave: cutting received bytes into frame lines,
// reading a request frame and writing a reply frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlimbex {

// Gathers bytes into lines from ":" up to LF. Bytes before a ":" are noise and dropped; a ":"
// inside a line starts the line over, as a real slave resynchronises; a line longer than
// kMaxLine is dropped whole, so a peer sending endless text costs bounded memory.
class TAsciiLineAssembler {
 public:
  static constexpr std::size_t kMaxLine = 1024;

  // Appends the complete lines found in `bytes` to `lines`, each from ":" to before the LF,
  // a CR at its end removed.
  void Feed(std::string_view bytes, std::vector<std::string>& lines);

 private:
  std::string line_;
  bool inLine_ = false;
};

struct TRequestFrame {
  uint8_t Address = 0;
  std::string Pdu;  // function byte and data
};

// A line of ":", hex pairs in either letter case and the LRC. Anything else (a stray
// character, an odd digit count, no function byte, a wrong LRC) gives nothing: a slave does
// not answer a frame it could not read.
std::optional<TRequestFrame> DecodeRequestFrame(std::string_view line);

// The complete reply text, ":" to CR LF. `corruptLrc` sends an LRC off by one.
std::string EncodeReplyFrame(uint8_t address, std::string_view pdu, bool corruptLrc = false);

}  // namespace orlimbex
