// The second process of the Windows platform tests (see Win32Peer.h for its modes and lines):
// what one process makes must be found, read and answered by another. It also plays any other
// program on the desktop towards the driver's window, for the whole-process tests:
//   win32_peer message HWND HOW MSG W L [HOW MSG W L ...]
//       HOW is post or send; numbers are decimal or 0x hexadecimal. Prints "posted M W L" or
//       "refused M W L", "answered M W L" or "unanswered M W L" (no answer within 5 s). A sent
//       WM_COPYDATA carries a real block of W's value, which the system copies over; L is unused.
//   win32_peer visible HWND   prints "visible 1" or "visible 0"
//   win32_peer hide HWND      hides the window as any program may, prints "hidden"
#include "tests/platform/win32/Win32Peer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/SharedMemory.h"
#include "platform/WindowHandle.h"
#include "platform/win32/Handle.h"

namespace orlimbex::test {
namespace {

constexpr char kAnswererClass[] = "OrlimbexTestAnswerer";
// How often the window mode looks whether its test has ended without ending it.
constexpr int kParentCheckMs = 200;

// One line at once: the test reads them as they come, not when the process ends.
template <typename... Values>
void Say(const char* format, Values... values) {
  std::printf(format, values...);
  std::printf("\n");
  std::fflush(stdout);
}

int RunMap(const char* name, const char* reply) {
  const auto memory = TSharedMemory::OpenExisting(name);
  const std::size_t replySize = std::strlen(reply) + 1;
  if (memory == nullptr || memory->Size() < kPeerReplyOffset + replySize) {
    Say("missing");
    return EXIT_FAILURE;
  }
  Say("size %u", static_cast<unsigned>(memory->Size()));
  // The creator wrote a NUL-terminated text into a zero-filled object.
  Say("read %s", reinterpret_cast<const char*>(memory->Data()));
  std::memcpy(memory->Data() + kPeerReplyOffset, reply, replySize);
  return EXIT_SUCCESS;
}

LRESULT CALLBACK AnswererProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message < WM_USER) return DefWindowProcA(window, message, wParam, lParam);
  Say("sent %u %u %u", message, static_cast<unsigned>(wParam), static_cast<unsigned>(lParam));
  return PeerAnswer(wParam, static_cast<uintptr_t>(lParam));
}

// A real top-level window, never shown, as a program's main window is.
HWND CreateAnswerer() {
  WNDCLASSA answererClass{};
  answererClass.lpfnWndProc = &AnswererProcedure;
  answererClass.hInstance = GetModuleHandleA(nullptr);
  answererClass.lpszClassName = kAnswererClass;
  if (RegisterClassA(&answererClass) == 0) return nullptr;
  return CreateWindowExA(0, kAnswererClass, "answerer", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                         nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

int RunWindows(uint32_t parentPid) {
  const HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, parentPid);
  TWindowEndpoint endpoint;
  const HWND answerer = CreateAnswerer();
  if (parent == nullptr || !endpoint.Bound() || answerer == nullptr) {
    Say("no windows");
    return EXIT_FAILURE;
  }
  Say("endpoint %u", endpoint.Handle());
  Say("answerer %u", HandleOf(answerer));
  // The endpoint's wait also delivers what is sent to the thread's other windows.
  while (WaitForSingleObject(parent, 0) == WAIT_TIMEOUT) {
    if (!endpoint.Wait(kParentCheckMs)) continue;
    uint32_t message = 0, wParam = 0, lParam = 0;
    while (endpoint.Receive(message, wParam, lParam))
      Say("posted %u %u %u", message, wParam, lParam);
  }
  DestroyWindow(answerer);
  CloseHandle(parent);
  return EXIT_SUCCESS;
}

// A window that serves its messages answers at once; one that does not is given up on.
constexpr UINT kSendTimeoutMs = 5000;
constexpr int kNumberBase = 0;  // decimal, or hexadecimal after 0x

uint32_t Number(const char* text) {
  return static_cast<uint32_t>(std::strtoul(text, nullptr, kNumberBase));
}

HWND WindowNamed(const char* text) {
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(Number(text)));
}

// A sent WM_COPYDATA needs a block the system can copy into the receiver.
bool SendCopyData(HWND window, uint32_t value) {
  COPYDATASTRUCT block{};
  block.dwData = value;
  block.cbData = sizeof(value);
  block.lpData = &value;
  DWORD_PTR answer = 0;
  return SendMessageTimeoutA(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block), SMTO_NORMAL,
                             kSendTimeoutMs, &answer) != 0;
}

void Deliver(HWND window, const std::string& how, uint32_t message, uint32_t wParam,
             uint32_t lParam) {
  if (how == "post") {
    const bool posted = PostMessageA(window, message, wParam, static_cast<LPARAM>(lParam));
    Say("%s %u %u %u", posted ? "posted" : "refused", message, wParam, lParam);
    return;
  }
  DWORD_PTR answer = 0;
  const bool answered =
      message == WM_COPYDATA
          ? SendCopyData(window, wParam)
          : SendMessageTimeoutA(window, message, wParam, static_cast<LPARAM>(lParam), SMTO_NORMAL,
                                kSendTimeoutMs, &answer) != 0;
  Say("%s %u %u %u", answered ? "answered" : "unanswered", message, wParam, lParam);
}

constexpr int kMessageFields = 4;  // HOW MSG W L

int RunMessages(HWND window, int count, char** fields) {
  if (count == 0 || count % kMessageFields != 0) return EXIT_FAILURE;
  for (int i = 0; i < count; i += kMessageFields) {
    Deliver(window, fields[i], Number(fields[i + 1]), Number(fields[i + 2]), Number(fields[i + 3]));
  }
  return EXIT_SUCCESS;
}

}  // namespace
}  // namespace orlimbex::test

int main(int argc, char** argv) {
  using namespace orlimbex::test;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "map" && argc == 4) return RunMap(argv[2], argv[3]);
  if (mode == "window" && argc == 3) {
    return RunWindows(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
  }
  if (mode == "message" && argc > 3) return RunMessages(WindowNamed(argv[2]), argc - 3, argv + 3);
  if (mode == "visible" && argc == 3) {
    Say("visible %d", IsWindowVisible(WindowNamed(argv[2])) ? 1 : 0);
    return EXIT_SUCCESS;
  }
  if (mode == "hide" && argc == 3) {
    ShowWindow(WindowNamed(argv[2]), SW_HIDE);
    Say("hidden");
    return EXIT_SUCCESS;
  }
  std::fprintf(stderr,
               "usage: win32_peer map NAME REPLY | window PARENT-PID | message HWND HOW MSG W L... "
               "| visible HWND | hide HWND\n");
  return EXIT_FAILURE;
}
