// The second process of the Windows platform tests (see Win32Peer.h for its modes and lines):
// what one process makes must be found, read and answered by another.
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

}  // namespace
}  // namespace orlimbex::test

int main(int argc, char** argv) {
  using namespace orlimbex::test;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "map" && argc == 4) return RunMap(argv[2], argv[3]);
  if (mode == "window" && argc == 3) {
    return RunWindows(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)));
  }
  std::fprintf(stderr, "usage: win32_peer map NAME REPLY | window PARENT-PID\n");
  return EXIT_FAILURE;
}
