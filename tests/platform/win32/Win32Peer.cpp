// The second process of the Windows platform tests (see Win32Peer.h for its modes and lines):
// what one process makes must be found, read and answered by another. It also plays any other
// program on the desktop towards the driver's window, for the whole-process tests:
//   win32_peer message HWND HOW MSG W L [HOW MSG W L ...]
//       HOW is post or send; numbers are decimal or 0x hexadecimal. Prints "posted M W L" or
//       "refused M W L", "answered M W L" or "unanswered M W L" (no answer within 5 s). A sent
//       WM_COPYDATA carries a real block of W's value, which the system copies over; L is unused.
//   win32_peer visible HWND   prints "visible 1" or "visible 0"
//   win32_peer hide HWND      hides the window as any program may, prints "hidden"
//   win32_peer menu HWND ID   a right click on the window's child control ID (posted button
//       messages, as a mouse click arrives): prints "menu rows N", the height of the pop-up menu
//       that opens in menu rows (then closes it with Escape), or "no menu"
//   win32_peer tray HWND ID   prints "tray 1" while the window has its tray icon ID, else "tray 0"
//   win32_peer untray HWND ID removes that icon, as a restarted taskbar forgets it; "untrayed"
//   win32_peer taskbar HWND   posts "TaskbarCreated" as a new taskbar does; prints "posted"
#include "tests/platform/win32/Win32Peer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/SharedMemory.h"
#include "platform/WindowHandle.h"
#include "platform/win32/Handle.h"

#include <shellapi.h>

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
// How long a pop-up menu may take to open, or to close once told to.
constexpr int kMenuWaitMs = 10000;
constexpr int kMenuPollMs = 50;
constexpr char kMenuClass[] = "#32768";

struct TChildSearch {
  int Id;
  HWND Found;
};

BOOL CALLBACK MatchChild(HWND child, LPARAM data) {
  auto* search = reinterpret_cast<TChildSearch*>(data);
  if (GetDlgCtrlID(child) != search->Id) return TRUE;
  search->Found = child;
  return FALSE;
}

HWND ChildWithId(HWND window, int id) {
  TChildSearch search{id, nullptr};
  EnumChildWindows(window, &MatchChild, reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

HWND OpenMenu(bool open) {
  for (int waited = 0; waited < kMenuWaitMs; waited += kMenuPollMs) {
    HWND menu = FindWindowA(kMenuClass, nullptr);
    const bool shown = menu != nullptr && IsWindowVisible(menu);
    if (shown == open) return menu;
    Sleep(kMenuPollMs);
  }
  return nullptr;
}

int RunMenu(HWND window, int id) {
  HWND control = ChildWithId(window, id);
  if (control == nullptr) return EXIT_FAILURE;
  const LPARAM at = MAKELPARAM(5, 5);
  PostMessageA(control, WM_RBUTTONDOWN, MK_RBUTTON, at);
  PostMessageA(control, WM_RBUTTONUP, 0, at);
  HWND popup = OpenMenu(true);
  if (popup == nullptr) {
    Say("no menu");
    return EXIT_SUCCESS;
  }
  // A menu is another process's own object, whose items cannot be read from here; its window
  // shows how many rows it has.
  RECT area{};
  GetClientRect(popup, &area);
  const int row = GetSystemMetrics(SM_CYMENUSIZE);
  Say("menu rows %d", row > 0 ? static_cast<int>((area.bottom - area.top + row / 2) / row) : -1);
  PostMessageA(popup, WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageA(window, WM_CANCELMODE, 0, 0);
  OpenMenu(false);
  return EXIT_SUCCESS;
}

NOTIFYICONDATAA TrayIcon(HWND window, const char* id) {
  NOTIFYICONDATAA icon{};
  icon.cbSize = sizeof(icon);
  icon.hWnd = window;
  icon.uID = static_cast<UINT>(Number(id));
  return icon;
}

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
  if (mode == "menu" && argc == 4) {
    return RunMenu(WindowNamed(argv[2]), static_cast<int>(Number(argv[3])));
  }
  if ((mode == "tray" || mode == "untray") && argc == 4) {
    NOTIFYICONDATAA icon = TrayIcon(WindowNamed(argv[2]), argv[3]);
    // Changing nothing succeeds only for an icon that is there.
    if (mode == "tray") Say("tray %d", Shell_NotifyIconA(NIM_MODIFY, &icon) ? 1 : 0);
    if (mode == "untray") Say(Shell_NotifyIconA(NIM_DELETE, &icon) ? "untrayed" : "not in tray");
    return EXIT_SUCCESS;
  }
  if (mode == "taskbar" && argc == 3) {
    PostMessageA(WindowNamed(argv[2]), RegisterWindowMessageA("TaskbarCreated"), 0, 0);
    Say("posted");
    return EXIT_SUCCESS;
  }
  std::fprintf(stderr,
               "usage: win32_peer map NAME REPLY | window PARENT-PID | message HWND HOW MSG W L... "
               "| visible HWND | hide HWND | menu HWND ID | tray HWND ID | untray HWND ID "
               "| taskbar HWND\n");
  return EXIT_FAILURE;
}
