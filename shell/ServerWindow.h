// The driver's only window on Linux, in Qt: normally hidden behind a tray icon, it shows the
// kernel link, the driver's registration, the terminals of one selected device and the log of
// reported errors. What it shows and does is TServerWindowModel's; this class lays out the
// controls, carries the window messages and forwards the events.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QSystemTrayIcon>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/WindowHandle.h"
#include "shell/ServerWindowModel.h"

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

class TServerWindow : public QDialog, private TServerWindowView {
  Q_OBJECT

 public:
  static constexpr uint32_t kCloseMessage = TServerWindowModel::kCloseMessage;
  static constexpr uint32_t kTrayMessage = TServerWindowModel::kTrayMessage;
  static constexpr uint32_t kTrayIconId = TServerWindowModel::kTrayIconId;
  static constexpr uint32_t kLeftDoubleClick = TServerWindowModel::kLeftDoubleClick;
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

  // A window message, on the window's thread: 1246 reports queued for the log, 1357 terminal
  // refresh, 1359 tray event, 16 close. No parameter is ever taken as a pointer. The answer is 0.
  intptr_t HandleMessage(uint32_t message, uintptr_t wParam, uintptr_t lParam);

  // A tray activation in the numbering of the mouse messages a tray icon reports. Without a
  // double click on the tray, its plain activation stands for one (515, show the window).
  static uint32_t TrayEventCode(QSystemTrayIcon::ActivationReason reason, bool trayHasDoubleClick);

  // Adds the tray icon; false when no icon could be loaded or no tray is available.
  bool CreateStatusIcon(uint32_t Handle, const std::string& TipUtf8, uint32_t CallbackMessage);
  void DeleteStatusIcon(uint32_t Handle);

  const TServerWindowModel& Model() const { return model_; }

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

  // What the model asks of the window.
  bool Visible() const override { return isVisible(); }
  bool TerminalsLocked() const override;
  void ShowWindow() override { show(); }
  void RefreshStatus() override;
  void ShowLogoText(const std::string& utf8) override;
  void Pump() override;
  bool CreateStatusIcon(const std::string& tipUtf8) override;
  void LogAppended(std::size_t dropped, const std::string& line) override;
  void ThreadsStopped() override { CloseDispatch(); }
  void Close(bool queued) override;
  void StopTimer() override;

  void BuildComponents();
  QLineEdit* AddField(QFormLayout* form, const TFieldText& field);
  void FillDeviceSelector();
  void RefreshTerminals(uintptr_t which);
  void OnTrayMessage(uint32_t iconId, uint32_t event);
  void ReadPostedMessages();
  void OpenDispatch();
  void CloseDispatch();
  QString IconFile() const;

  TServerProcess& process_;
  TServerWindowModel model_;
  bool created_ = false;
  bool destroyed_ = false;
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
  // The status page's fields, in TStatusField order.
  std::array<QLineEdit*, kStatusFieldCount> StatusEdits{};
  QComboBox* DeviceListComboBox = nullptr;
  QCheckBox* LockTerminalChkBox = nullptr;
  QTabWidget* DebugPageControl = nullptr;
  QPlainTextEdit* RequestsMemo = nullptr;
  QPlainTextEdit* CommandsMemo = nullptr;
  // The statistics page's fields, in TStatisticField order.
  std::array<QLineEdit*, kStatisticFieldCount> StatisticEdits{};
  QPlainTextEdit* LogMemo = nullptr;
  QPushButton* ClearLogBitBtn = nullptr;
  QPushButton* OkBitBtn = nullptr;
  QPushButton* ReloadBitBtn = nullptr;
  QTimer* GeneralTimer = nullptr;
  QMenu* PopupMenu = nullptr;
  QAction* SaveToFileMenuItem = nullptr;
};

}  // namespace orlimbex
