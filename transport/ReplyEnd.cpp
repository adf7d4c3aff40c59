/*
 * Maps the reply_end setting to and from its mode, and tests bytes read so far for a frame's CR LF
 * end.
 */
#include "transport/ReplyEnd.h"

#include "base/Text.h"

namespace orlimbex {

namespace {

constexpr std::string_view kFrameEnd = "\r\n";
constexpr std::string_view kSilenceName = "silence";
constexpr std::string_view kFrameName = "frame";

}  // namespace

TReplyEnd ReplyEndFromSetting(std::string_view value) {
  return SameTextAscii(TrimText(value), kFrameName) ? TReplyEnd::Frame : TReplyEnd::Silence;
}

std::string_view ReplyEndName(TReplyEnd mode) {
  return mode == TReplyEnd::Frame ? kFrameName : kSilenceName;
}

bool HoldsFrameEnd(std::string_view data) {
  if (!EndsWithCrLf(data)) return false;
  // The ':' must come before the final CR LF: ":01\r\n" ends a frame, while "\r\n" alone does not.
  return data.substr(0, data.size() - kFrameEnd.size()).find(':') != std::string_view::npos;
}

bool EndsWithCrLf(std::string_view data) {
  return data.ends_with(kFrameEnd);
}

}  // namespace orlimbex
