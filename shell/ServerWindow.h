// The driver's only window: normally hidden behind a tray icon, it shows the kernel link, the
// driver's registration, the terminals of one selected device and the log of reported errors.
// Its timer is the driver's heartbeat towards the kernel; it starts the threads and notices a
// stop request or a kernel that has gone. Creation and destruction bring the driver up and down.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QSystemTrayIcon>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/EngineState.h"
#include "engine/ThreadsList.h"
#include "kernel/IntercomInterface.h"
#include "kernel/ServerErrorClass.h"
#include "kernel/TagApiLibrary.h"
#include "kernel/VariableIndex.h"
#include "platform/WindowHandle.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPlainTextEdit;
class QPushButton;
class QSocketNotifier;
class QTabWidget;
class QTimer;

namespace orlimbex {

class TDriver;

// The process-wide objects the window works with. The entry point supplies Driver,
// ConfigFileName and Intercom; window creation makes the rest, and window destruction releases
// them together with Intercom. A test builds one against its own kernel segment.
struct TServerProcess {
  TDriver* Driver = nullptr;
  std::string ConfigFileName;
  std::unique_ptr<TIntercomInterface> Intercom;
  std::unique_ptr<TServerErrorClass> DriverErrors;
  std::unique_ptr<TVariableIndex> VariableIndex;
  std::unique_ptr<TThreadsList> ThreadsList;
  // Loaded at window creation unless given beforehand.
  std::unique_ptr<TTagApiLibrary> TagLibrary;
  TEngineState Engine;
  // The tray icon file; empty: the executable's own path with ".ico".
  std::string IconFileName;
};

class TServerWindow : public QDialog {
  Q_OBJECT

 public:
  static constexpr uint32_t kCloseMessage = 16;   // WM_CLOSE, posted from outside
  static constexpr uint32_t kTrayMessage = 1359;  // the tray icon's callback message
  static constexpr uint32_t kTrayIconId = 1;
  static constexpr uint32_t kLeftDoubleClick = 515;  // the tray event that shows the window
  static constexpr int kLogLinesBeforeAppend = 500;
  static constexpr int kTimerIntervalMs = 1000;
  static constexpr int kStartDelayMs = 3000;
  static constexpr int kExitNoLink = 100;

  explicit TServerWindow(TServerProcess& process, QWidget* parent = nullptr);
  // Runs the destruction sequence if nobody did.
  ~TServerWindow() override;

  // Brings the driver up. False only without a kernel link: the process then ends with
  // kExitNoLink.
  bool OnCreateWindow();
  // Brings the driver down; the tray icon is removed whatever fails. Runs once.
  void OnDestroyWindow();

  // This window's handle; 0 before creation or when no address could be bound.
  uint32_t Handle() const { return endpoint_ ? endpoint_->Handle() : 0; }
  bool IconShown() const { return iconShown_; }

  // A window message, on the window's thread: 1246 log line, 1357 terminal refresh, 1359 tray
  // event, 16 close. The answer is 0.
  intptr_t HandleMessage(uint32_t message, uintptr_t wParam, uintptr_t lParam);

  // A tray activation in the numbering of the mouse messages a tray icon reports. Without a
  // double click on the tray, its plain activation stands for one (515, show the window).
  static uint32_t TrayEventCode(QSystemTrayIcon::ActivationReason reason, bool trayHasDoubleClick);

  // Adds the tray icon; false when no icon could be loaded or no tray is available.
  bool CreateStatusIcon(uint32_t Handle, const std::string& Tip, uint32_t CallbackMessage);
  void DeleteStatusIcon(uint32_t Handle);

 public slots:
  void OnGeneralTimer();
  void OnRequestSelectDevice();
  void OnSaveToFile();
  void OnHideWindow();
  void ReloadBitBtnClick();
  void OnClearLog();

 signals:
  // The close was accepted: the message loop should end.
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Escape: the window has no cancel button, so nothing happens.
  void reject() override {}

 private:
  struct TDispatchGate;

  void BuildComponents();
  QLineEdit* AddField(QFormLayout* form, const char* objectName, const char* label);
  bool FormCloseQuery();
  void RefreshStatusPage();
  void FillDeviceSelector();
  void RefreshTerminals(uintptr_t which);
  void AddLogLine(int32_t code, const char* text);
  // States in the log, at start, that replies end at their frame's CR LF when so chosen.
  void NoteReplyEnd(TReplyEnd mode);
  void OnTrayMessage(uint32_t iconId, uint32_t event);
  void ReadPostedMessages();
  void Report(int32_t code, const char* utf8Text);
  void ShowStopStage(const char* text);
  void OpenDispatch();
  void CloseDispatch();
  void Pump();
  QString IconFile() const;

  TServerProcess& process_;
  bool StartPending = true;
  bool created_ = false;
  bool destroyed_ = false;
  bool inTimer_ = false;
  std::unique_ptr<TWindowEndpoint> endpoint_;
  QSocketNotifier* postedNotifier_ = nullptr;
  std::shared_ptr<TDispatchGate> gate_;

  // Tray icon: the image object only when the icon came from a file.
  std::unique_ptr<QIcon> trayImage_;
  QSystemTrayIcon* trayIcon_ = nullptr;
  bool iconShown_ = false;

  QFrame* LogoPanel = nullptr;
  QLabel* LogoImage = nullptr;
  QLabel* LogoLabel = nullptr;
  QTabWidget* PageControl = nullptr;
  QLineEdit* DmlNameEdit = nullptr;
  QLineEdit* DmlStateEdit = nullptr;
  QLineEdit* DmlTagCounterEdit = nullptr;
  QLineEdit* DmlTransactionIdEdit = nullptr;
  QLineEdit* ConfigFileNameEdit = nullptr;
  QLineEdit* DeviceCountEdit = nullptr;
  QLineEdit* ThreadCountEdit = nullptr;
  QLineEdit* ServerTransactionIdEdit = nullptr;
  QLineEdit* PIDEdit = nullptr;
  QLineEdit* WindowHandleEdit = nullptr;
  QLineEdit* TerminalIdEdit = nullptr;
  QLineEdit* CommandsTerminalIdEdit = nullptr;
  QLineEdit* RemoteTerminalIdEdit = nullptr;
  QComboBox* DeviceListComboBox = nullptr;
  QCheckBox* LockTerminalChkBox = nullptr;
  QTabWidget* DebugPageControl = nullptr;
  QPlainTextEdit* RequestsMemo = nullptr;
  QPlainTextEdit* CommandsMemo = nullptr;
  QLineEdit* RequestTimeOutEdit = nullptr;
  QLineEdit* RequestCycleEdit = nullptr;
  QLineEdit* LinkStateEdit = nullptr;
  QPlainTextEdit* LogMemo = nullptr;
  QPushButton* ClearLogBitBtn = nullptr;
  QPushButton* OkBitBtn = nullptr;
  QPushButton* ReloadBitBtn = nullptr;
  QTimer* GeneralTimer = nullptr;
  QMenu* PopupMenu = nullptr;
  QAction* SaveToFileMenuItem = nullptr;
};

}  // namespace orlimbex
