// What the Windows platform tests and their second process, win32_peer.exe, agree on. The peer
// tells what it saw on standard output, one line per event:
//   win32_peer map NAME REPLY   opens the named mapping and prints "size N" (its view's size) and
//                               "read TEXT" (the text at its start), writes REPLY at
//                               kPeerReplyOffset and ends with 0; "missing" and 1 when it cannot.
//   win32_peer window PARENT    owns an endpoint and a window that answers sends; prints
//                               "endpoint H" and "answerer H", then "posted M W L" for each
//                               message the endpoint receives and "sent M W L" for each the
//                               answerer is sent, until the process PARENT has ended.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orlimbex::test {

inline constexpr char kPeerProgram[] = "win32_peer.exe";

// Near the end of the mapping the test creates, so that the whole of it is seen to be shared.
inline constexpr std::size_t kPeerReplyOffset = 9990;

// The answerer's result for a sent message: negative, so that the sign is seen to come through.
inline intptr_t PeerAnswer(uintptr_t wParam, uintptr_t lParam) {
  return -static_cast<intptr_t>(wParam * 1000 + lParam);
}

}  // namespace orlimbex::test
