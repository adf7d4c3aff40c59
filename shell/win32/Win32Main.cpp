// The driver process on Windows: one per driver type, started by the kernel beside its own
// files. It reads no arguments; every file it uses lies next to the executable. Each reason not
// to run ends it silently, since nobody watches its output.
#include <memory>

#include "platform/win32/WindowsApi.h"
#include "shell/ModbusDriver.h"
#include "shell/win32/Win32ServerWindow.h"

namespace {

HWND gMainWindow = nullptr;

// Ctrl-C, Ctrl-Break or the console closing take the normal close, like "Выгрузить".
BOOL WINAPI OnConsoleControl(DWORD /*event*/) {
  if (gMainWindow == nullptr) return FALSE;
  PostMessageA(gMainWindow, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
  using namespace orlimbex;
  auto Driver = std::make_unique<TModbus_Driver>();
  int exitCode = 0;
  {
    TServerProcess process;
    if (!PrepareServerProcess(process, *Driver)) return 0;
    TWin32ServerWindow window(process, instance);
    gMainWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(window.Handle()));
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
    if (window.OnCreateWindow()) {
      window.Run();
      ClearRegistration(process);
    } else {
      exitCode = TWin32ServerWindow::kExitNoLink;
    }
    window.OnDestroyWindow();
    gMainWindow = nullptr;
  }
  // Only now that the threads have stopped may their devices go.
  Driver.reset();
  return exitCode;
}
