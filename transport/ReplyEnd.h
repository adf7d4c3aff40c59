// How a read decides that a device's reply has ended: by the line falling silent (the serial
// read's empty wait, the TCP read's gathering window) or, as other Modbus-ASCII masters do, at
// the CR LF that ends every frame. Chosen once at start-up by the integrator; the end a reply
// must reach is the same either way, only how soon the read returns differs.
#pragma once

#include <string_view>

namespace orlimbex {

enum class TReplyEnd {
  Silence,  // the default: a reply ends when nothing more arrives
  Frame,    // a reply also ends as soon as its bytes end a frame
};

// Where the setting lives in the driver's settings file.
inline constexpr const char* kReplyEndSection = "server";
inline constexpr const char* kReplyEndKey = "reply_end";

// The setting's value as written in the settings file: "frame" (any letter case, blanks around it
// ignored) chooses Frame; anything else, a missing key included, keeps Silence.
TReplyEnd ReplyEndFromSetting(std::string_view value);

// The setting's own word for a mode: "silence" or "frame".
std::string_view ReplyEndName(TReplyEnd mode);

// Serial: whether the bytes read so far hold a frame's start ':' and end with CR LF after it, so
// that stray bytes before the frame and a lone CR LF do not end a reply.
bool HoldsFrameEnd(std::string_view data);

// TCP: whether the bytes gathered so far end with CR LF (a TCP device sends nothing but frames).
bool EndsWithCrLf(std::string_view data);

}  // namespace orlimbex
