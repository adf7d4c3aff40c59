// The driver process on Windows: one per driver type, started by the kernel beside its own
// files. It reads no arguments; every file it uses lies next to the executable. Each reason not
// to run ends it without a word to the kernel; its log file beside it says why.
#include <memory>

#include "platform/TerminationSignal.h"
#include "platform/win32/WindowsApi.h"
#include "shell/DriverLog.h"
#include "shell/ModbusDriver.h"
#include "shell/StopWatchdog.h"
#include "shell/win32/Win32ServerWindow.h"

namespace {

// Nothing of the process may run any more, not even the libraries' detach code: a thread stuck in
// the stop may hold a lock that code would wait for.
void EndAtOnce(int exitCode) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
}

}  // namespace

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
    // A stop that outlasts its bound ends the process (its registration cleared first).
    TStopWatchdog watchdog(&EndAtOnce, [&process] { ClearRegistration(process); });
    process.StopWatchdog = &watchdog;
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
  TDriverLog::Write(exitCode == 0 ? "stopped" : "stopped: no kernel link",
                    /*alsoToErrorOutput=*/false);
  return exitCode;
}
