// The driver process: one per driver type, started beside the kernel. It reads no arguments;
// every file it uses lies next to the executable. Each reason not to run ends it without a word to
// the kernel; its log file beside it says why.
#include <QApplication>
#include <QSocketNotifier>
#include <cstdlib>
#include <memory>

#include "platform/TerminationSignal.h"
#include "shell/DriverLog.h"
#include "shell/ModbusDriver.h"
#include "shell/ServerWindow.h"
#include "shell/StopWatchdog.h"

namespace {

// Run as a service there is no display; the window then lives on Qt's offscreen platform and
// everything but its visibility works the same.
void ChooseHeadlessWhenNoDisplay() {
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
}

// Nothing of the process may run any more: a thread stuck in the stop may hold what an orderly
// exit would wait for.
void EndAtOnce(int exitCode) {
  std::_Exit(exitCode);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orlimbex;

  // Before any thread exists, so that none of them takes the signals.
  TTerminationSignal termination;
  auto Driver = std::make_unique<TModbus_Driver>();
  int exitCode = 0;
  {
    TServerProcess process;
    if (!PrepareServerProcess(process, *Driver)) return 0;
    // A stop that outlasts its bound ends the process (its registration cleared first).
    TStopWatchdog watchdog(&EndAtOnce, [&process] { ClearRegistration(process); });
    process.StopWatchdog = &watchdog;

    ChooseHeadlessWhenNoDisplay();
    QApplication application(argc, argv);
    // The window hides behind the tray; only an accepted close ends the driver.
    QApplication::setQuitOnLastWindowClosed(false);
    TServerWindow window(process);
    QObject::connect(&window, &TServerWindow::Closed, &application, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // A stop from outside (SIGTERM from a service manager, Ctrl-C) closes the window like
    // "Выгрузить" does, so the registration is cleared and the threads stop in order.
    std::unique_ptr<QSocketNotifier> terminationNotifier;
    if (termination.NativeHandle() != kNoNativeHandle) {
      terminationNotifier =
          std::make_unique<QSocketNotifier>(termination.NativeHandle(), QSocketNotifier::Read);
      QObject::connect(terminationNotifier.get(), &QSocketNotifier::activated, &window,
                       [&termination, &window] {
                         if (termination.Take()) window.close();
                       });
    }
    if (window.OnCreateWindow()) {
      QApplication::exec();
      ClearRegistration(process);
    } else {
      exitCode = TServerWindow::kExitNoLink;
    }
    window.OnDestroyWindow();
  }
  // Only now that the threads have stopped may their devices go.
  Driver.reset();
  TDriverLog::Write(exitCode == 0 ? "stopped" : "stopped: no kernel link",
                    /*alsoToErrorOutput=*/false);
  return exitCode;
}
