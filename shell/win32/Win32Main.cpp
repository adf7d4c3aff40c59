// The driver process on Windows: one per driver type, started by the kernel beside its own
// files. It reads no arguments; every file it uses lies next to the executable. Each reason not
// to run ends it silently, since nobody watches its output.
#include <memory>

#include "platform/TerminationSignal.h"
#include "platform/win32/WindowsApi.h"
#include "shell/ModbusDriver.h"
#include "shell/win32/Win32ServerWindow.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
  using namespace orlimbex;
  // Ctrl-C, Ctrl-Break, the console closing, log-off and shutdown take the normal close, like
  // "Выгрузить"; the last three hold the process until it has run.
  TTerminationSignal termination;
  auto Driver = std::make_unique<TModbus_Driver>();
  int exitCode = 0;
  {
    TServerProcess process;
    if (!PrepareServerProcess(process, *Driver)) return 0;
    TWin32ServerWindow window(process, instance);
    if (window.OnCreateWindow()) {
      window.Run(&termination);
      ClearRegistration(process);
    } else {
      exitCode = TWin32ServerWindow::kExitNoLink;
    }
    window.OnDestroyWindow();
  }
  // Only now that the threads have stopped may their devices go.
  Driver.reset();
  return exitCode;
}
