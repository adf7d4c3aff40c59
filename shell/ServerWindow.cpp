/*
 * Builds the driver's Qt window and carries window messages onto its thread. BuildComponents lays
 * out the status, devices and log pages once, at construction. With a kernel link, OnCreateWindow
 * creates the message endpoint, opens dispatch, lets the model bring the driver up and starts the
 * timer; OnDestroyWindow undoes this once, in reverse. Synchronous sends from other threads pass
 * through TWindowDispatcher and a shared gate that moves them onto the window's thread, and posted
 * messages are read from the endpoint when its socket turns readable. Sends and tray activations
 * end in HandleMessage, which forwards to the model or refreshes controls.
 */
#include "shell/ServerWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <iterator>
#include <shared_mutex>
#include <thread>

#include "base/Cp1251.h"
#include "base/Text.h"
#include "platform/PrivateProfile.h"
#include "platform/Process.h"
#include "platform/WindowDispatcher.h"
#include "shell/Driver.h"

// A resource compiled into a static library is only linked in when something names it.
static void InitWindowResources() {
  // Q_INIT_RESOURCE has to be used outside any namespace, which is why this wrapper sits outside
  // orlimbex.
  Q_INIT_RESOURCE(statusbar);
}

namespace orlimbex {

namespace {

constexpr int kClientWidth = 499;
constexpr int kClientHeight = 488;
// The logo image is sized kLogoHeight - 12, that is 48 by 48 pixels, inside this panel.
constexpr int kLogoHeight = 60;
// Point size given to the logo label once OnDestroyWindow begins.
constexpr int kStopMessageFontSize = 12;

// Qt reports double clicks only from trays that have them, the X11 (XEmbed) ones. The D-Bus
// tray (KDE Plasma, GNOME's AppIndicator extension, most Wayland sessions), which Qt takes
// whenever a StatusNotifierWatcher with a host is on the session bus, only ever "activates".
bool TrayHasDoubleClick() {
  // If the session bus or the watcher service is missing, the interface is invalid and the tray is
  // taken to have double clicks.
  QDBusInterface watcher(
      QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
      QStringLiteral("org.kde.StatusNotifierWatcher"), QDBusConnection::sessionBus());
  // Example: a watcher with a registered host gives false, so a single activation later maps to
  // kLeftDoubleClick.
  return !(watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool());
}

}  // namespace

uint32_t TServerWindow::TrayEventCode(QSystemTrayIcon::ActivationReason reason,
                                      bool trayHasDoubleClick) {
  // Example: Trigger with trayHasDoubleClick false returns kLeftDoubleClick, so one click on a
  // D-Bus tray counts as a double click; with true it returns 514.
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      // Where there is no double click, the activation is what opens the window.
      return trayHasDoubleClick ? 514 : kLeftDoubleClick;  // 514: left button up
    case QSystemTrayIcon::DoubleClick:
      return kLeftDoubleClick;
    case QSystemTrayIcon::Context:
      return 517;  // right button up
    case QSystemTrayIcon::MiddleClick:
      return 520;  // middle button up
    // Other reasons map to 0, a code no case above produces.
    default:
      return 0;
  }
}

namespace {

// Both overloads read their input as UTF-8: this one through fromStdString, the char* one through
// fromUtf8.
QString Text(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

QString Text(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// Terminal texts come with CR LF line ends; the memos keep plain LF.
QString MemoText(const std::string& utf8) {
  QString text = Text(utf8);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
}

// The memo has a black base, the given text colour and a vertical scroll bar that is always shown;
// it is created without a parent, and adding it to a layout gives it one.
QPlainTextEdit* MakeTerminalMemo(const char* objectName, const QColor& textColor, bool readOnly) {
  auto* memo = new QPlainTextEdit;
  memo->setObjectName(objectName);
  memo->setReadOnly(readOnly);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The Monospace hint lets Qt fall back to another fixed-width font where Courier New is not
  // installed.
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::Monospace);
  memo->setFont(font);
  QPalette palette = memo->palette();
  palette.setColor(QPalette::Base, Qt::black);
  palette.setColor(QPalette::Text, textColor);
  memo->setPalette(palette);
  return memo;
}

}  // namespace

// Threads send messages 1246 and 1357 synchronously. Once closed, the gate turns every send
// into a no-op, so that a late thread can neither wait for a window that no longer serves
// calls nor reach one that is gone.
struct TServerWindow::TDispatchGate {
  // Senders take it shared, so several threads can wait at once; CloseDispatch takes it
  // exclusively to flip Open.
  std::shared_mutex Lock;
  bool Open = true;  // written under an exclusive lock, on the window's thread only
  // The thread the window lives on; a send from it calls HandleMessage directly instead of
  // blocking.
  QThread* Owner = nullptr;
};

// Only builds the controls; dispatch, the timer and the tray icon appear in OnCreateWindow.
TServerWindow::TServerWindow(TServerProcess& process, QWidget* parent)
    : QDialog(parent), process_(process), model_(process, *this) {
  InitWindowResources();
  BuildComponents();
}

TServerWindow::~TServerWindow() {
  // Skipped when OnCreateWindow never succeeded; OnDestroyWindow's own flag stops a second run.
  if (created_) OnDestroyWindow();
}

void TServerWindow::BuildComponents() {
  setObjectName(QStringLiteral("ServerWindow"));
  // A placeholder until OnCreateWindow sets the model's caption.
  setWindowTitle(Text(window_text::kFormCaption));
  // A dialog frame without title-bar buttons: only "Выгрузить" or the kernel ends the driver.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(kClientWidth, kClientHeight);

  auto* root = new QVBoxLayout(this);
  // No side or top margin, so the white logo panel reaches the window edges; the bottom 6 pixels
  // space the buttons from the frame.
  root->setContentsMargins(0, 0, 0, 6);

  LogoPanel = new QFrame;
  LogoPanel->setObjectName(QStringLiteral("LogoPanel"));
  LogoPanel->setFixedHeight(kLogoHeight);
  LogoPanel->setAutoFillBackground(true);
  QPalette logoPalette = LogoPanel->palette();
  logoPalette.setColor(QPalette::Window, Qt::white);
  logoPalette.setColor(QPalette::WindowText, Qt::black);
  LogoPanel->setPalette(logoPalette);
  auto* logoLayout = new QHBoxLayout(LogoPanel);
  LogoImage = new QLabel;
  LogoImage->setObjectName(QStringLiteral("LogoImage"));
  LogoImage->setFixedSize(kLogoHeight - 12, kLogoHeight - 12);
  LogoImage->setScaledContents(true);
  // The resource is registered by InitWindowResources, which the constructor runs before
  // BuildComponents.
  LogoImage->setPixmap(QPixmap(QStringLiteral(":/STATUSBARICON")));
  LogoLabel = new QLabel(Text(window_text::kLogoText));
  LogoLabel->setObjectName(QStringLiteral("LogoLabel"));
  LogoLabel->setAlignment(Qt::AlignCenter);
  LogoLabel->setWordWrap(true);
  logoLayout->addWidget(LogoImage);
  logoLayout->addWidget(LogoLabel, 1);
  root->addWidget(LogoPanel);

  auto* body = new QVBoxLayout;
  body->setContentsMargins(6, 0, 6, 0);
  root->addLayout(body, 1);

  PageControl = new QTabWidget;
  PageControl->setObjectName(QStringLiteral("PageControl"));
  body->addWidget(PageControl, 1);

  // "Состояние": the kernel's view of the driver and the driver's own registration.
  auto* statusPage = new QWidget;
  statusPage->setObjectName(QStringLiteral("StatusTabSheet"));
  auto* statusLayout = new QVBoxLayout(statusPage);
  // Thirteen fields share a fixed-size window, so the page packs them tightly.
  statusLayout->setContentsMargins(4, 4, 4, 4);
  statusLayout->setSpacing(4);
  auto* kernelBox = new QGroupBox(Text(window_text::kKernelGroup));
  kernelBox->setObjectName(QStringLiteral("KernelGroupBox"));
  auto* kernelForm = new QFormLayout(kernelBox);
  // The first kKernelGroupFieldCount fields go to the kernel group and the rest to the server
  // group, so StatusEdits[i] always holds field i.
  for (std::size_t i = 0; i < kKernelGroupFieldCount; ++i)
    StatusEdits[i] = AddField(kernelForm, StatusFieldText(static_cast<TStatusField>(i)));
  statusLayout->addWidget(kernelBox);
  auto* serverBox = new QGroupBox(Text(window_text::kServerGroup));
  serverBox->setObjectName(QStringLiteral("ServerGroupBox"));
  auto* serverForm = new QFormLayout(serverBox);
  for (std::size_t i = kKernelGroupFieldCount; i < kStatusFieldCount; ++i)
    StatusEdits[i] = AddField(serverForm, StatusFieldText(static_cast<TStatusField>(i)));
  statusLayout->addWidget(serverBox);
  statusLayout->addStretch(1);
  PageControl->addTab(statusPage, Text(window_text::kStatusPage));

  // "Устройства": the selected device's terminals and timings.
  auto* debugPage = new QWidget;
  debugPage->setObjectName(QStringLiteral("DebugTabSheet"));
  auto* debugLayout = new QVBoxLayout(debugPage);
  auto* selectorRow = new QHBoxLayout;
  auto* selectorLabel = new QLabel(Text(window_text::kDeviceListLabel));
  DeviceListComboBox = new QComboBox;
  DeviceListComboBox->setObjectName(QStringLiteral("DeviceListComboBox"));
  selectorLabel->setBuddy(DeviceListComboBox);
  selectorRow->addWidget(selectorLabel);
  selectorRow->addWidget(DeviceListComboBox, 1);
  debugLayout->addLayout(selectorRow);
  LockTerminalChkBox = new QCheckBox(Text(window_text::kLockTerminals));
  LockTerminalChkBox->setObjectName(QStringLiteral("LockTerminalChkBox"));
  // Terminals start locked; the model reads the box through TerminalsLocked.
  LockTerminalChkBox->setChecked(true);
  debugLayout->addWidget(LockTerminalChkBox);
  DebugPageControl = new QTabWidget;
  DebugPageControl->setObjectName(QStringLiteral("DebugPageControl"));
  debugLayout->addWidget(DebugPageControl, 1);

  auto* requestPage = new QWidget;
  requestPage->setObjectName(QStringLiteral("RequestTabSheet"));
  auto* requestLayout = new QVBoxLayout(requestPage);
  auto* requestsBox = new QGroupBox(Text(window_text::kRequestsGroup));
  requestsBox->setObjectName(QStringLiteral("RequestsGroupBox"));
  auto* requestsBoxLayout = new QVBoxLayout(requestsBox);
  // Only this memo is editable and has the custom menu, whose one entry saves its text to a file.
  RequestsMemo = MakeTerminalMemo("RequestsMemo", QColor(0, 255, 0), false);
  RequestsMemo->setContextMenuPolicy(Qt::CustomContextMenu);
  requestsBoxLayout->addWidget(RequestsMemo);
  requestLayout->addWidget(requestsBox);
  DebugPageControl->addTab(requestPage, Text(window_text::kRequestsPage));

  auto* commandsPage = new QWidget;
  commandsPage->setObjectName(QStringLiteral("CommandsTabSheet"));
  auto* commandsLayout = new QVBoxLayout(commandsPage);
  auto* commandsBox = new QGroupBox(Text(window_text::kCommandsGroup));
  commandsBox->setObjectName(QStringLiteral("CommandsTerminalGroupBox"));
  auto* commandsBoxLayout = new QVBoxLayout(commandsBox);
  CommandsMemo = MakeTerminalMemo("CommandsMemo", QColor(255, 0, 255), true);
  commandsBoxLayout->addWidget(CommandsMemo);
  commandsLayout->addWidget(commandsBox);
  DebugPageControl->addTab(commandsPage, Text(window_text::kCommandsPage));

  auto* statisticPage = new QWidget;
  statisticPage->setObjectName(QStringLiteral("StaticticTabSheet"));
  auto* statisticForm = new QFormLayout(statisticPage);
  for (std::size_t i = 0; i < kStatisticFieldCount; ++i) {
    StatisticEdits[i] =
        AddField(statisticForm, StatisticFieldText(static_cast<TStatisticField>(i)));
    // Only RequestCycle, RequestTimeOut and LinkState are later written by RefreshTerminals; the
    // other fields keep this text.
    StatisticEdits[i]->setText(Text(window_text::kNoValueYet));
  }
  DebugPageControl->addTab(statisticPage, Text(window_text::kStatisticPage));
  PageControl->addTab(debugPage, Text(window_text::kDevicesPage));

  // "Журнал": errors reported while the window is visible.
  auto* logPage = new QWidget;
  logPage->setObjectName(QStringLiteral("LogTabSheet"));
  auto* logLayout = new QVBoxLayout(logPage);
  auto* logBox = new QGroupBox(Text(window_text::kLogGroup));
  logBox->setObjectName(QStringLiteral("GroupBox1"));
  auto* logBoxLayout = new QVBoxLayout(logBox);
  LogMemo = new QPlainTextEdit;
  LogMemo->setObjectName(QStringLiteral("LogMemo"));
  LogMemo->setReadOnly(true);
  LogMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  LogMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  LogMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  logBoxLayout->addWidget(LogMemo);
  ClearLogBitBtn = new QPushButton(Text(window_text::kClearLog));
  ClearLogBitBtn->setObjectName(QStringLiteral("ClearLogBitBtn"));
  ClearLogBitBtn->setAutoDefault(false);
  auto* clearRow = new QHBoxLayout;
  clearRow->addStretch(1);
  clearRow->addWidget(ClearLogBitBtn);
  logBoxLayout->addLayout(clearRow);
  logLayout->addWidget(logBox);
  PageControl->addTab(logPage, Text(window_text::kLogPage));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  OkBitBtn = new QPushButton(Text(window_text::kHide));
  OkBitBtn->setObjectName(QStringLiteral("OkBitBtn"));
  // Enter presses this button, which only hides the window; the other buttons are kept from
  // becoming the default.
  OkBitBtn->setDefault(true);
  // Closes the window, which goes through closeEvent and the model's CloseQuery.
  ReloadBitBtn = new QPushButton(Text(window_text::kUnload));
  ReloadBitBtn->setObjectName(QStringLiteral("ReloadBitBtn"));
  ReloadBitBtn->setAutoDefault(false);
  buttons->addWidget(OkBitBtn);
  buttons->addWidget(ReloadBitBtn);
  body->addLayout(buttons);

  GeneralTimer = new QTimer(this);
  GeneralTimer->setObjectName(QStringLiteral("GeneralTimer"));
  // Started only in OnCreateWindow; each timeout becomes one model Tick.
  GeneralTimer->setInterval(TServerWindowModel::kTimerIntervalMs);

  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
  SaveToFileMenuItem = PopupMenu->addAction(Text(window_text::kSaveToFile));
  SaveToFileMenuItem->setObjectName(QStringLiteral("SaveToFileMenuItem"));

  connect(GeneralTimer, &QTimer::timeout, this, &TServerWindow::OnGeneralTimer);
  // currentIndexChanged also fires on changes made in code, which is why FillDeviceSelector blocks
  // the box's signals while it rebuilds the list.
  connect(DeviceListComboBox, &QComboBox::currentIndexChanged, this,
          &TServerWindow::OnRequestSelectDevice);
  connect(ClearLogBitBtn, &QPushButton::clicked, this, &TServerWindow::OnClearLog);
  connect(OkBitBtn, &QPushButton::clicked, this, &TServerWindow::OnHideWindow);
  connect(ReloadBitBtn, &QPushButton::clicked, this, &TServerWindow::ReloadBitBtnClick);
  connect(SaveToFileMenuItem, &QAction::triggered, this, &TServerWindow::OnSaveToFile);
  connect(RequestsMemo, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu->popup(RequestsMemo->mapToGlobal(at)); });

  // Centres the window in the primary screen's free area; with no screen it keeps its default
  // place.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

// Spacing and margins are set on the form at every call, always to the same values; the object
// name is read as Latin-1.
QLineEdit* TServerWindow::AddField(QFormLayout* form, const TFieldText& field) {
  form->setVerticalSpacing(1);
  form->setContentsMargins(6, 2, 6, 4);
  auto* edit = new QLineEdit;
  edit->setObjectName(QString::fromLatin1(field.ObjectName));
  edit->setReadOnly(true);
  form->addRow(Text(field.Label), edit);
  return edit;
}

bool TServerWindow::OnCreateWindow() {
  // Without Intercom nothing is set up and created_ stays false, so the destructor does not run
  // the destruction sequence.
  if (!process_.Intercom) return false;
  created_ = true;
  const QString caption = Text(model_.Caption());
  setWindowTitle(caption);
  QApplication::setApplicationDisplayName(caption);
  // The endpoint comes first: OpenDispatch reads Handle() and the endpoint's native handle, and
  // BringUp receives the handle.
  endpoint_ = std::make_unique<TWindowEndpoint>();
  OpenDispatch();
  model_.BringUp(Handle());
  FillDeviceSelector();
  RefreshStatus();
  GeneralTimer->start();
  return true;
}

void TServerWindow::OnDestroyWindow() {
  if (destroyed_) return;
  destroyed_ = true;
  // Posted messages go unread from here on, before the model starts shutting down.
  if (postedNotifier_) postedNotifier_->setEnabled(false);
  GeneralTimer->stop();
  QFont font = LogoLabel->font();
  font.setPointSize(kStopMessageFontSize);
  LogoLabel->setFont(font);
  // BringDown runs while dispatch is still open, so threads that send during shutdown are still
  // answered; CloseDispatch returns at once if it already ran, since gate_ is then null.
  model_.BringDown();
  if (iconShown_) DeleteStatusIcon(Handle());
  CloseDispatch();
  // The notifier is freed before the endpoint whose descriptor it watches.
  delete postedNotifier_;
  postedNotifier_ = nullptr;
  endpoint_.reset();
}

void TServerWindow::ShowLogoText(const std::string& utf8) {
  LogoLabel->setText(Text(utf8));
  // repaint paints at once instead of waiting for the event loop.
  repaint();
}

void TServerWindow::closeEvent(QCloseEvent* event) {
  // The model can refuse; the window then stays and Closed is not emitted.
  if (!model_.CloseQuery()) {
    event->ignore();
    return;
  }
  event->accept();
  emit Closed();
}

void TServerWindow::Close(bool queued) {
  if (queued) {
    // Queued: close runs later from the event loop, not inside the caller's stack.
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
  } else {
    close();
  }
}

void TServerWindow::StopTimer() {
  GeneralTimer->stop();
}

bool TServerWindow::TerminalsLocked() const {
  return LockTerminalChkBox->isChecked();
}

void TServerWindow::OpenDispatch() {
  const uint32_t handle = Handle();
  // Without a handle no gate and no notifier are made, and CloseDispatch later does nothing.
  if (handle == 0) return;
  gate_ = std::make_shared<TDispatchGate>();
  gate_->Owner = thread();
  // The callback holds its own reference to the gate, so a call still running after gate_ is reset
  // finds the gate alive.
  auto gate = gate_;
  TServerWindow* window = this;
  TWindowDispatcher::Register(
      handle, [gate, window](uint32_t message, uintptr_t wParam, uintptr_t lParam) -> intptr_t {
        if (QThread::currentThread() == gate->Owner) {
          // A queued call from the window's own thread would wait for itself.
          return gate->Open ? window->HandleMessage(message, wParam, lParam) : 0;
        }
        // The shared lock is held through the whole blocking call; that is what makes
        // CloseDispatch wait until every waiting sender is answered.
        std::shared_lock<std::shared_mutex> guard(gate->Lock);
        // Checked under the lock: once CloseDispatch has set Open to false, no new call reaches
        // the window.
        if (!gate->Open) return 0;
        intptr_t result = 0;
        // BlockingQueuedConnection runs the lambda on the window's thread and holds this thread
        // until it returns, so result can be captured by reference.
        QMetaObject::invokeMethod(
            window, [&] { result = window->HandleMessage(message, wParam, lParam); },
            Qt::BlockingQueuedConnection);
        return result;
      });
  postedNotifier_ = new QSocketNotifier(endpoint_->NativeHandle(), QSocketNotifier::Read, this);
  connect(postedNotifier_, &QSocketNotifier::activated, this, &TServerWindow::ReadPostedMessages);
}

void TServerWindow::CloseDispatch() {
  if (!gate_) return;
  // A sender holds the shared lock while it waits for us, so serve calls until it lets go.
  while (!gate_->Lock.try_lock())
    Pump();
  // Written under the exclusive lock, so no sender sits between its check and its call.
  gate_->Open = false;
  gate_->Lock.unlock();
  TWindowDispatcher::Unregister(Handle());
  gate_.reset();
}

void TServerWindow::Pump() {
  // User input is left queued, so no click is handled while waiting senders are being served.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TServerWindow::ReadPostedMessages() {
  uint32_t message = 0;
  uint32_t wParam = 0;
  uint32_t lParam = 0;
  // Reads until Receive reports nothing left, so one notification serves a whole batch.
  while (endpoint_ && endpoint_->Receive(message, wParam, lParam)) {
    // Only these two come from outside; others would carry pointers into another process.
    if (message == kCloseMessage) {
      close();
    } else if (message == kTrayMessage) {
      OnTrayMessage(wParam, lParam);
    }
  }
}

intptr_t TServerWindow::HandleMessage(uint32_t message, uintptr_t wParam, uintptr_t lParam) {
  switch (message) {
    case TServerErrorClass::kErrorLogMessage:
      // The reports come from the reporter's queue, whoever sent the announcement.
      model_.ServeReports();
      break;
    case TEngineState::kTerminalRefreshMessage:
      // wParam picks the terminal, kRefreshRequests or kRefreshCommands; any other value changes
      // nothing.
      RefreshTerminals(wParam);
      break;
    case kTrayMessage:
      // Narrowed to 32 bits, the width posted messages carry.
      OnTrayMessage(static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
      break;
    case kCloseMessage:
      close();
      break;
    default:
      break;
  }
  return 0;
}

void TServerWindow::OnTrayMessage(uint32_t iconId, uint32_t event) {
  // The model decides from the icon id and the event; showNormal also restores a minimised window,
  // and raise and activateWindow bring it to the front.
  if (!TServerWindowModel::ShowsWindow(iconId, event)) return;
  showNormal();
  raise();
  activateWindow();
}

void TServerWindow::RefreshStatus() {
  const auto values = model_.StatusValues();
  for (std::size_t i = 0; i < kStatusFieldCount; ++i) {
    // A field without a value keeps its text, and an unchanged text is not set again.
    if (!values[i]) continue;
    const QString text = Text(*values[i]);
    if (StatusEdits[i]->text() != text) StatusEdits[i]->setText(text);
  }
}

void TServerWindow::FillDeviceSelector() {
  {
    // The selection is applied once below, not for every entry added.
    const QSignalBlocker quiet(DeviceListComboBox);
    DeviceListComboBox->clear();
    for (const std::string& name : model_.DeviceNames())
      DeviceListComboBox->addItem(Text(name));
    // An empty list disables the box and leaves index -1, which reaches SelectDevice as it is.
    DeviceListComboBox->setEnabled(DeviceListComboBox->count() > 0);
    DeviceListComboBox->setCurrentIndex(DeviceListComboBox->count() > 0 ? 0 : -1);
  }
  // Called once with signals back on, so the model sees exactly one selection per rebuild.
  OnRequestSelectDevice();
}

void TServerWindow::OnRequestSelectDevice() {
  model_.SelectDevice(DeviceListComboBox->currentIndex());
}

void TServerWindow::RefreshTerminals(uintptr_t which) {
  auto show = [](QPlainTextEdit* memo, const std::string& utf8) {
    const QString text = MemoText(utf8);
    // setPlainText runs only when the text differs, so an unchanged terminal keeps its scroll
    // position.
    if (memo->toPlainText() != text) memo->setPlainText(text);
  };
  if (which == TServerWindowModel::kRefreshRequests) {
    const auto texts = model_.RequestTerminal();
    if (!texts) return;
    show(RequestsMemo, texts->Terminal);
    StatisticEdits[static_cast<std::size_t>(TStatisticField::RequestCycle)]->setText(
        Text(texts->CycleTime));
    StatisticEdits[static_cast<std::size_t>(TStatisticField::RequestTimeOut)]->setText(
        Text(texts->RequestTime));
    StatisticEdits[static_cast<std::size_t>(TStatisticField::LinkState)]->setText(
        Text(texts->LinkState));
  } else if (which == TServerWindowModel::kRefreshCommands) {
    if (const auto text = model_.CommandTerminal()) show(CommandsMemo, *text);
  }
}

void TServerWindow::LogAppended(std::size_t dropped, const std::string& line) {
  QTextDocument* log = LogMemo->document();
  // Drops up to `dropped` leading lines to match the model's trimmed log; with dropped 2, the
  // first two blocks go before the new line is added.
  for (std::size_t i = 0; i < dropped && !log->isEmpty(); ++i) {
    QTextCursor first(log->firstBlock());
    // The selection runs from the first block's start to the next block's start, so the line goes
    // with its line break.
    first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    first.removeSelectedText();
  }
  LogMemo->appendPlainText(Text(line));
}

void TServerWindow::OnClearLog() {
  model_.ClearLog();
  LogMemo->clear();
}

void TServerWindow::OnHideWindow() {
  hide();
}

void TServerWindow::ReloadBitBtnClick() {
  close();
}

void TServerWindow::OnSaveToFile() {
  // Acts only while the devices page, index 1, is current.
  if (PageControl->currentIndex() != 1) return;
  QFileDialog SaveDialog(this, Text(window_text::kSaveDialogTitle));
  SaveDialog.setObjectName(QStringLiteral("SaveDialog"));
  SaveDialog.setAcceptMode(QFileDialog::AcceptSave);
  SaveDialog.setDefaultSuffix(Text(window_text::kSaveDefaultExtension));
  SaveDialog.setNameFilter(Text(window_text::kSaveDialogFilterName));
  // Cancelling, or choosing no file, writes nothing.
  if (SaveDialog.exec() != QDialog::Accepted || SaveDialog.selectedFiles().isEmpty()) return;
  QFile file(SaveDialog.selectedFiles().constFirst());
  // A file that cannot be opened is skipped without notice; the Text flag lets Qt write '\n' as
  // the platform's line end.
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return;
  QTextStream out(&file);
  const QStringList lines = RequestsMemo->toPlainText().split(QLatin1Char('\n'));
  // Every memo line gets a trailing newline, so the file ends with one.
  for (const QString& line : lines)
    out << line << '\n';
}

void TServerWindow::OnGeneralTimer() {
  model_.Tick();
}

QString TServerWindow::IconFile() const {
  // A configured path wins; otherwise the ".ico" beside the executable, so "/opt/d/driver.bin"
  // gives "/opt/d/driver.ico".
  if (!process_.IconFileName.empty()) return QFile::decodeName(process_.IconFileName.c_str());
  const QFileInfo executable(QCoreApplication::applicationFilePath());
  return executable.absolutePath() + QLatin1Char('/') + executable.completeBaseName() +
         QStringLiteral(".ico");
}

bool TServerWindow::CreateStatusIcon(const std::string& tipUtf8) {
  // The model's form of the call: this window's handle, with kTrayMessage as the callback message.
  return CreateStatusIcon(Handle(), tipUtf8, kTrayMessage);
}

bool TServerWindow::CreateStatusIcon(uint32_t Handle, const std::string& TipUtf8,
                                     uint32_t CallbackMessage) {
  QIcon icon;
  const QString file = IconFile();
  // Only an icon from a file is kept in trayImage_ and made the application icon; otherwise the
  // built-in resource is used.
  if (QFileInfo::exists(file)) {
    trayImage_ = std::make_unique<QIcon>(file);
    icon = *trayImage_;
    QApplication::setWindowIcon(icon);
  } else {
    icon = QIcon(QStringLiteral(":/STATUSBARICON"));
  }
  // An icon counts as obtained only if it gives a 16 by 16 pixmap; a path to an unreadable image
  // gives a non-null icon with no pixmap.
  const bool obtained = !icon.isNull() && !icon.pixmap(QSize(16, 16)).isNull();
  if (!obtained || !QSystemTrayIcon::isSystemTrayAvailable()) return false;

  // Qt ties the icon to this window object; the handle only names the owner for the caller.
  (void)Handle;
  trayIcon_ = new QSystemTrayIcon(icon, this);
  trayIcon_->setToolTip(Text(TipUtf8));
  // Tray events reach the window as its callback message, like any other window message.
  const bool doubleClick = TrayHasDoubleClick();
  connect(trayIcon_, &QSystemTrayIcon::activated, this,
          [this, CallbackMessage, doubleClick](QSystemTrayIcon::ActivationReason reason) {
            // Called directly rather than through the dispatcher, since the icon belongs to this
            // window and emits on the window's thread.
            HandleMessage(CallbackMessage, kTrayIconId, TrayEventCode(reason, doubleClick));
          });
  trayIcon_->show();
  iconShown_ = true;
  return true;
}

void TServerWindow::DeleteStatusIcon(uint32_t /*Handle*/) {
  // Guarded by iconShown_, so a second call, or one made without an icon, only drops trayImage_.
  if (iconShown_) {
    trayIcon_->hide();
    delete trayIcon_;
    trayIcon_ = nullptr;
    iconShown_ = false;
  }
  trayImage_.reset();
}

}  // namespace orlimbex
