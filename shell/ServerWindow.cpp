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
  Q_INIT_RESOURCE(statusbar);
}

namespace orlimbex {

namespace {

constexpr uint32_t kRefreshRequests = 0;
constexpr uint32_t kRefreshCommands = 1;
// The tip field of a tray icon holds 64 bytes with its NUL.
constexpr std::size_t kTipLength = 63;
constexpr int kClientWidth = 499;
constexpr int kClientHeight = 488;
constexpr int kLogoHeight = 60;
constexpr int kStopMessageFontSize = 12;
const char* const kNoValueYet = "-------";
// The start-up note of reply_end=frame. The next request then follows a reply at once, which
// some RS-485 slaves cannot take; nothing but the silence rule gives them a pause.
const char* const kFrameReplyEndNote =
    "Ответы устройств завершаются по концу кадра (CR LF): reply_end=frame. Если устройствам "
    "RS-485 нужна пауза перед следующим запросом, верните reply_end=silence.";

// Indexed by the low 7 bits of the kernel's state code; higher codes leave the field alone.
const char* const kStateTexts[] = {
    "Неизвестно",          "Инициализация",          "В работе",
    "Остановлен",          "1: Начало цикла",        "2: Обработка команд",
    "3: Передача команд",  "4: Динам. теги",         "5: Чтение параметров",
    "6: Обработка ошибок", "7: Конец цикла потока.", "8: Завершение потока.",
};
constexpr uint8_t kStateCodeMask = 0x7F;

// Qt reports double clicks only from trays that have them, the X11 (XEmbed) ones. The D-Bus
// tray (KDE Plasma, GNOME's AppIndicator extension, most Wayland sessions), which Qt takes
// whenever a StatusNotifierWatcher with a host is on the session bus, only ever "activates".
bool TrayHasDoubleClick() {
  QDBusInterface watcher(
      QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
      QStringLiteral("org.kde.StatusNotifierWatcher"), QDBusConnection::sessionBus());
  return !(watcher.isValid() && watcher.property("IsStatusNotifierHostRegistered").toBool());
}

}  // namespace

uint32_t TServerWindow::TrayEventCode(QSystemTrayIcon::ActivationReason reason,
                                      bool trayHasDoubleClick) {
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
    default:
      return 0;
  }
}

namespace {

QString Display(const std::string& cp1251) {
  return QString::fromStdString(Utf8FromCp1251(cp1251));
}

// Terminal texts come with CR LF line ends; the memos keep plain LF.
QString MemoText(const std::string& cp1251) {
  QString text = Display(cp1251);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
}

void SetIfChanged(QLineEdit* edit, const QString& text) {
  if (edit->text() != text) edit->setText(text);
}

QPlainTextEdit* MakeTerminalMemo(const char* objectName, const QColor& textColor, bool readOnly) {
  auto* memo = new QPlainTextEdit;
  memo->setObjectName(objectName);
  memo->setReadOnly(readOnly);
  memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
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
  std::shared_mutex Lock;
  bool Open = true;  // written under an exclusive lock, on the window's thread only
  QThread* Owner = nullptr;
};

TServerWindow::TServerWindow(TServerProcess& process, QWidget* parent)
    : QDialog(parent), process_(process) {
  InitWindowResources();
  BuildComponents();
}

TServerWindow::~TServerWindow() {
  if (created_) OnDestroyWindow();
}

void TServerWindow::BuildComponents() {
  setObjectName(QStringLiteral("ServerWindow"));
  setWindowTitle(QString::fromUtf8("Сервер обслуживания протокола RFC1006..."));
  // A dialog frame without title-bar buttons: only "Выгрузить" or the kernel ends the driver.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setFixedSize(kClientWidth, kClientHeight);

  auto* root = new QVBoxLayout(this);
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
  LogoImage->setPixmap(QPixmap(QStringLiteral(":/STATUSBARICON")));
  LogoLabel = new QLabel(QString::fromUtf8("Сервер обслуживания абстрактного протокола."));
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
  auto* kernelBox = new QGroupBox(QStringLiteral(" Quorvantis "));
  kernelBox->setObjectName(QStringLiteral("KernelGroupBox"));
  auto* kernelForm = new QFormLayout(kernelBox);
  DmlNameEdit = AddField(kernelForm, "DmlNameEdit", "Имя драйвера:");
  DmlStateEdit = AddField(kernelForm, "DmlStateEdit", "Состояние драйвера:");
  DmlTagCounterEdit = AddField(kernelForm, "DmlTagCounterEdit", "Количество тегов:");
  DmlTransactionIdEdit = AddField(kernelForm, "DmlTransactionIdEdit", "ID транзакции:");
  statusLayout->addWidget(kernelBox);
  auto* serverBox = new QGroupBox(QString::fromUtf8(" Сервер связи "));
  serverBox->setObjectName(QStringLiteral("ServerGroupBox"));
  auto* serverForm = new QFormLayout(serverBox);
  ConfigFileNameEdit = AddField(serverForm, "ConfigFileNameEdit", "Файл конфигурации:");
  DeviceCountEdit = AddField(serverForm, "DeviceCountEdit", "Кол-во устройств:");
  ThreadCountEdit = AddField(serverForm, "ThreadCountEdit", "Количество соединений:");
  ServerTransactionIdEdit = AddField(serverForm, "ServerTransactionIdEdit", "ID транзакции:");
  PIDEdit = AddField(serverForm, "PIDEdit", "ID процесса:");
  WindowHandleEdit = AddField(serverForm, "WindowHandleEdit", "ID окна:");
  TerminalIdEdit = AddField(serverForm, "TerminalIdEdit", "ID терминала:");
  CommandsTerminalIdEdit = AddField(serverForm, "CommandsTerminalIdEdit", "ID терминала команд:");
  RemoteTerminalIdEdit = AddField(serverForm, "RemoteTerminalIdEdit", "ID удаленного доступа:");
  statusLayout->addWidget(serverBox);
  statusLayout->addStretch(1);
  PageControl->addTab(statusPage, QString::fromUtf8("Состояние"));

  // "Устройства": the selected device's terminals and timings.
  auto* debugPage = new QWidget;
  debugPage->setObjectName(QStringLiteral("DebugTabSheet"));
  auto* debugLayout = new QVBoxLayout(debugPage);
  auto* selectorRow = new QHBoxLayout;
  auto* selectorLabel = new QLabel(QString::fromUtf8("Список устройств:"));
  DeviceListComboBox = new QComboBox;
  DeviceListComboBox->setObjectName(QStringLiteral("DeviceListComboBox"));
  selectorLabel->setBuddy(DeviceListComboBox);
  selectorRow->addWidget(selectorLabel);
  selectorRow->addWidget(DeviceListComboBox, 1);
  debugLayout->addLayout(selectorRow);
  LockTerminalChkBox = new QCheckBox(QString::fromUtf8("Блокировка терминалов "));
  LockTerminalChkBox->setObjectName(QStringLiteral("LockTerminalChkBox"));
  LockTerminalChkBox->setChecked(true);
  debugLayout->addWidget(LockTerminalChkBox);
  DebugPageControl = new QTabWidget;
  DebugPageControl->setObjectName(QStringLiteral("DebugPageControl"));
  debugLayout->addWidget(DebugPageControl, 1);

  auto* requestPage = new QWidget;
  requestPage->setObjectName(QStringLiteral("RequestTabSheet"));
  auto* requestLayout = new QVBoxLayout(requestPage);
  auto* requestsBox = new QGroupBox(QString::fromUtf8(" Терминал запросов "));
  requestsBox->setObjectName(QStringLiteral("RequestsGroupBox"));
  auto* requestsBoxLayout = new QVBoxLayout(requestsBox);
  RequestsMemo = MakeTerminalMemo("RequestsMemo", QColor(0, 255, 0), false);
  RequestsMemo->setContextMenuPolicy(Qt::CustomContextMenu);
  requestsBoxLayout->addWidget(RequestsMemo);
  requestLayout->addWidget(requestsBox);
  DebugPageControl->addTab(requestPage, QString::fromUtf8("Запросы"));

  auto* commandsPage = new QWidget;
  commandsPage->setObjectName(QStringLiteral("CommandsTabSheet"));
  auto* commandsLayout = new QVBoxLayout(commandsPage);
  auto* commandsBox = new QGroupBox(QString::fromUtf8(" Терминал команд  "));
  commandsBox->setObjectName(QStringLiteral("CommandsTerminalGroupBox"));
  auto* commandsBoxLayout = new QVBoxLayout(commandsBox);
  CommandsMemo = MakeTerminalMemo("CommandsMemo", QColor(255, 0, 255), true);
  commandsBoxLayout->addWidget(CommandsMemo);
  commandsLayout->addWidget(commandsBox);
  DebugPageControl->addTab(commandsPage, QString::fromUtf8("Команды"));

  auto* statisticPage = new QWidget;
  statisticPage->setObjectName(QStringLiteral("StaticticTabSheet"));
  auto* statisticForm = new QFormLayout(statisticPage);
  RequestTimeOutEdit =
      AddField(statisticForm, "RequestTimeOutEdit", "Время ответа на единичный запрос (мсек):");
  RequestCycleEdit = AddField(statisticForm, "RequestCycleEdit", "Цикл опроса устройства:");
  LinkStateEdit = AddField(statisticForm, "LinkStateEdit", "Связь:");
  for (QLineEdit* edit : {RequestTimeOutEdit, RequestCycleEdit, LinkStateEdit})
    edit->setText(QString::fromUtf8(kNoValueYet));
  DebugPageControl->addTab(statisticPage, QString::fromUtf8("Статистика"));
  PageControl->addTab(debugPage, QString::fromUtf8("Устройства"));

  // "Журнал": errors reported while the window is visible.
  auto* logPage = new QWidget;
  logPage->setObjectName(QStringLiteral("LogTabSheet"));
  auto* logLayout = new QVBoxLayout(logPage);
  auto* logBox = new QGroupBox(QString::fromUtf8(" Жунал работы драйвера "));
  logBox->setObjectName(QStringLiteral("GroupBox1"));
  auto* logBoxLayout = new QVBoxLayout(logBox);
  LogMemo = new QPlainTextEdit;
  LogMemo->setObjectName(QStringLiteral("LogMemo"));
  LogMemo->setReadOnly(true);
  LogMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  LogMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  LogMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  logBoxLayout->addWidget(LogMemo);
  ClearLogBitBtn = new QPushButton(QString::fromUtf8("Очистить"));
  ClearLogBitBtn->setObjectName(QStringLiteral("ClearLogBitBtn"));
  ClearLogBitBtn->setAutoDefault(false);
  auto* clearRow = new QHBoxLayout;
  clearRow->addStretch(1);
  clearRow->addWidget(ClearLogBitBtn);
  logBoxLayout->addLayout(clearRow);
  logLayout->addWidget(logBox);
  PageControl->addTab(logPage, QString::fromUtf8("Журнал"));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  OkBitBtn = new QPushButton(QString::fromUtf8("Скрыть"));
  OkBitBtn->setObjectName(QStringLiteral("OkBitBtn"));
  OkBitBtn->setDefault(true);
  ReloadBitBtn = new QPushButton(QString::fromUtf8("Выгрузить"));
  ReloadBitBtn->setObjectName(QStringLiteral("ReloadBitBtn"));
  ReloadBitBtn->setAutoDefault(false);
  buttons->addWidget(OkBitBtn);
  buttons->addWidget(ReloadBitBtn);
  body->addLayout(buttons);

  GeneralTimer = new QTimer(this);
  GeneralTimer->setObjectName(QStringLiteral("GeneralTimer"));
  GeneralTimer->setInterval(kTimerIntervalMs);

  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
  SaveToFileMenuItem = PopupMenu->addAction(QString::fromUtf8("Сохранить в файл..."));
  SaveToFileMenuItem->setObjectName(QStringLiteral("SaveToFileMenuItem"));

  connect(GeneralTimer, &QTimer::timeout, this, &TServerWindow::OnGeneralTimer);
  connect(DeviceListComboBox, &QComboBox::currentIndexChanged, this,
          &TServerWindow::OnRequestSelectDevice);
  connect(ClearLogBitBtn, &QPushButton::clicked, this, &TServerWindow::OnClearLog);
  connect(OkBitBtn, &QPushButton::clicked, this, &TServerWindow::OnHideWindow);
  connect(ReloadBitBtn, &QPushButton::clicked, this, &TServerWindow::ReloadBitBtnClick);
  connect(SaveToFileMenuItem, &QAction::triggered, this, &TServerWindow::OnSaveToFile);
  connect(RequestsMemo, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu->popup(RequestsMemo->mapToGlobal(at)); });

  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

QLineEdit* TServerWindow::AddField(QFormLayout* form, const char* objectName, const char* label) {
  form->setVerticalSpacing(1);
  form->setContentsMargins(6, 2, 6, 4);
  auto* edit = new QLineEdit;
  edit->setObjectName(QString::fromLatin1(objectName));
  edit->setReadOnly(true);
  form->addRow(QString::fromUtf8(label), edit);
  return edit;
}

bool TServerWindow::OnCreateWindow() {
  if (!process_.Intercom) return false;
  created_ = true;
  TDriver* driver = process_.Driver;
  TDriverContext& context = driver->Context;
  context.Intercom = process_.Intercom.get();
  context.Engine = &process_.Engine;
  try {
    const std::string caption = driver->GetDisplayName();
    setWindowTitle(Display(caption));
    LogoLabel->setText(Display(process_.Intercom->Info.InfoText()));
    QApplication::setApplicationDisplayName(Display(caption));

    endpoint_ = std::make_unique<TWindowEndpoint>();
    OpenDispatch();
    process_.Engine.MainWindowHandle = Handle();
    process_.Engine.ServerStopping.Clear();

    process_.DriverErrors = std::make_unique<TServerErrorClass>(process_.Intercom.get());
    process_.DriverErrors->Enabled = true;
    process_.DriverErrors->WindowHandle = Handle();
    context.DriverErrors = process_.DriverErrors.get();

    if (!process_.TagLibrary) process_.TagLibrary = std::make_unique<TTagApiLibrary>();
    context.TagLibrary = process_.TagLibrary.get();
    if (process_.TagLibrary->InitLibrary(Handle()) != 0)
      Report(0, "Ошибка инициализации API доступа к проекту.");

    TServerData& entry = process_.Intercom->ServerData;
    entry.SetProcessId(GetCurrentProcessId());
    entry.SetWindowHandle(Handle());
    entry.SetRunFlag(1);

    // The kernel may still be filling its tables when it starts the driver.
    const TPrivateProfile settings(ChangeFileExt(process_.ConfigFileName, ".ini"));
    if (settings.ReadInteger("server", "delay_on_start", kStartDelayMs) > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(kStartDelayMs));

    if (!driver->Initialize(process_.ConfigFileName))
      Report(0, "Ошибка инициализации специализированных данных.");
    NoteReplyEnd(driver->ReplyEnd);
    driver->LoadDeviceList(process_.ConfigFileName);
    process_.DriverErrors->Enabled = driver->DeviceList->Header.ErrorMngrDisabled;

    process_.VariableIndex =
        std::make_unique<TVariableIndex>(process_.Intercom.get(), process_.DriverErrors.get());
    process_.VariableIndex->Build();
    context.VariableIndex = process_.VariableIndex.get();

    process_.ThreadsList = driver->CreateThreadsList();
    process_.ThreadsList->BuildThreads(driver->DeviceList.get(),
                                       driver->DeviceList->Header.ThreadOnPort);

    FillDeviceSelector();
    RefreshStatusPage();

    if (!CreateStatusIcon(Handle(), caption, kTrayMessage)) {
      Report(-16, "Ошибка загрузки пиктограммы главного окна.");
      show();
    }
  } catch (...) {
    // Whatever came up so far keeps running; the timer below still starts the threads.
  }
  GeneralTimer->start();
  return true;
}

void TServerWindow::OnDestroyWindow() {
  if (destroyed_) return;
  destroyed_ = true;
  TDriverContext* context = process_.Driver ? &process_.Driver->Context : nullptr;
  process_.Engine.ServerStopping.Raise();
  if (postedNotifier_) postedNotifier_->setEnabled(false);
  try {
    GeneralTimer->stop();
    QFont font = LogoLabel->font();
    font.setPointSize(kStopMessageFontSize);
    LogoLabel->setFont(font);
    ShowStopStage("Timer stopping");
    ShowStopStage("Device request stopping.");
    if (process_.ThreadsList) process_.ThreadsList->StopAll([this] { Pump(); });
    ShowStopStage("Server stopped.");
    // Threads that outlived the wait must not block on a window that no longer serves them.
    CloseDispatch();
    if (process_.TagLibrary) process_.TagLibrary->DoneLibrary();
    if (process_.Intercom) process_.Intercom->ServerData.SetRunFlag(0);
    process_.ThreadsList.reset();
    if (context) context->VariableIndex = nullptr;
    process_.VariableIndex.reset();
    if (context) context->DriverErrors = nullptr;
    process_.DriverErrors.reset();
    if (context) {
      context->Intercom = nullptr;
      context->TagLibrary = nullptr;
      context->Engine = nullptr;
    }
    process_.Intercom.reset();
  } catch (...) {
    // Nobody is left to tell; the tray icon below must go in any case.
  }
  if (iconShown_) DeleteStatusIcon(Handle());
  CloseDispatch();
  delete postedNotifier_;
  postedNotifier_ = nullptr;
  endpoint_.reset();
}

void TServerWindow::ShowStopStage(const char* text) {
  LogoLabel->setText(QString::fromUtf8(text));
  repaint();
}

bool TServerWindow::FormCloseQuery() {
  process_.Engine.ServerStopping.Raise();
  return true;
}

void TServerWindow::closeEvent(QCloseEvent* event) {
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  event->accept();
  emit Closed();
}

void TServerWindow::OpenDispatch() {
  const uint32_t handle = Handle();
  if (handle == 0) return;
  gate_ = std::make_shared<TDispatchGate>();
  gate_->Owner = thread();
  auto gate = gate_;
  TServerWindow* window = this;
  TWindowDispatcher::Register(
      handle, [gate, window](uint32_t message, uintptr_t wParam, uintptr_t lParam) -> intptr_t {
        if (QThread::currentThread() == gate->Owner) {
          // A queued call from the window's own thread would wait for itself.
          return gate->Open ? window->HandleMessage(message, wParam, lParam) : 0;
        }
        std::shared_lock<std::shared_mutex> guard(gate->Lock);
        if (!gate->Open) return 0;
        intptr_t result = 0;
        QMetaObject::invokeMethod(
            window, [&] { result = window->HandleMessage(message, wParam, lParam); },
            Qt::BlockingQueuedConnection);
        return result;
      });
  postedNotifier_ = new QSocketNotifier(endpoint_->Fd(), QSocketNotifier::Read, this);
  connect(postedNotifier_, &QSocketNotifier::activated, this, &TServerWindow::ReadPostedMessages);
}

void TServerWindow::CloseDispatch() {
  if (!gate_) return;
  // A sender holds the shared lock while it waits for us, so serve calls until it lets go.
  while (!gate_->Lock.try_lock())
    Pump();
  gate_->Open = false;
  gate_->Lock.unlock();
  TWindowDispatcher::Unregister(Handle());
  gate_.reset();
}

void TServerWindow::Pump() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TServerWindow::ReadPostedMessages() {
  uint32_t message = 0;
  uint32_t wParam = 0;
  uint32_t lParam = 0;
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
      AddLogLine(static_cast<int32_t>(static_cast<uint32_t>(wParam)),
                 reinterpret_cast<const char*>(lParam));
      break;
    case TEngineState::kTerminalRefreshMessage:
      RefreshTerminals(wParam);
      break;
    case kTrayMessage:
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
  if (iconId != kTrayIconId || event != kLeftDoubleClick) return;
  showNormal();
  raise();
  activateWindow();
}

void TServerWindow::Report(int32_t code, const char* utf8Text) {
  if (process_.DriverErrors) process_.DriverErrors->ReportText(code, Cp1251FromUtf8(utf8Text));
}

void TServerWindow::RefreshStatusPage() {
  const TIntercomInterface* intercom = process_.Intercom.get();
  if (intercom == nullptr) return;
  SetIfChanged(DmlNameEdit, Display(intercom->Info.InfoText()));
  const uint8_t state = intercom->Info.StateCode() & kStateCodeMask;
  if (state < std::size(kStateTexts))
    SetIfChanged(DmlStateEdit, QString::fromUtf8(kStateTexts[state]));
  SetIfChanged(DmlTagCounterEdit, QString::number(intercom->Variables.Count()));
  SetIfChanged(DmlTransactionIdEdit, QString::number(intercom->Info.TransactionId()));
  SetIfChanged(ConfigFileNameEdit, QFile::decodeName(process_.ConfigFileName.c_str()));
  const TDeviceList* devices = process_.Driver ? process_.Driver->DeviceList.get() : nullptr;
  SetIfChanged(DeviceCountEdit, QString::number(devices ? devices->GetCount() : 0));
  SetIfChanged(ThreadCountEdit,
               QString::number(process_.ThreadsList ? process_.ThreadsList->GetCount() : 0));
  const TServerData& entry = intercom->ServerData;
  SetIfChanged(ServerTransactionIdEdit, QString::number(entry.Counter()));
  SetIfChanged(PIDEdit, QString::number(entry.ProcessId()));
  SetIfChanged(WindowHandleEdit, QString::number(entry.WindowHandle()));
  SetIfChanged(TerminalIdEdit, QString::number(intercom->Terminals[0].Sequence()));
  SetIfChanged(CommandsTerminalIdEdit, QString::number(intercom->Terminals[1].Sequence()));
  SetIfChanged(RemoteTerminalIdEdit, QString::number(intercom->Terminals[2].Sequence()));
}

void TServerWindow::FillDeviceSelector() {
  {
    // The selection is applied once below, not for every entry added.
    const QSignalBlocker quiet(DeviceListComboBox);
    DeviceListComboBox->clear();
    const TDeviceList* devices = process_.Driver ? process_.Driver->DeviceList.get() : nullptr;
    for (int32_t i = 0; devices != nullptr && i < devices->GetCount(); ++i)
      DeviceListComboBox->addItem(Display(devices->Device(i)->DeviceName));
    DeviceListComboBox->setEnabled(DeviceListComboBox->count() > 0);
    DeviceListComboBox->setCurrentIndex(DeviceListComboBox->count() > 0 ? 0 : -1);
  }
  OnRequestSelectDevice();
}

void TServerWindow::OnRequestSelectDevice() {
  process_.Engine.SelectedDeviceIndex = DeviceListComboBox->currentIndex();
}

void TServerWindow::RefreshTerminals(uintptr_t which) {
  if (!isVisible() || process_.Engine.ServerStopping.Raised() || LockTerminalChkBox->isChecked())
    return;
  const TEngineState::TWindowTexts texts = process_.Engine.Texts();
  if (which == kRefreshRequests) {
    const QString text = MemoText(texts.RequestsTerminalText);
    if (RequestsMemo->toPlainText() != text) RequestsMemo->setPlainText(text);
    RequestCycleEdit->setText(Display(texts.CycleTimeText));
    RequestTimeOutEdit->setText(Display(texts.RequestTimeText));
    LinkStateEdit->setText(Display(texts.LinkStateText));
  } else if (which == kRefreshCommands) {
    const QString text = MemoText(texts.CommandsTerminalText);
    if (CommandsMemo->toPlainText() != text) CommandsMemo->setPlainText(text);
  }
}

void TServerWindow::AddLogLine(int32_t code, const char* text) {
  if (!isVisible()) return;
  const QString line = QLatin1Char('(') + QString::number(code) + QStringLiteral(") ") +
                       (text ? Display(text) : QString());
  QTextDocument* log = LogMemo->document();
  while (!log->isEmpty() && log->blockCount() > kLogLinesBeforeAppend) {
    QTextCursor first(log->firstBlock());
    first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    first.removeSelectedText();
  }
  LogMemo->appendPlainText(line);
}

void TServerWindow::NoteReplyEnd(TReplyEnd mode) {
  // Written even while the window is hidden: whoever opens it later should see that replies end
  // at CR LF here, which matters when a slave on the bus needs a pause after its reply.
  if (mode != TReplyEnd::Frame) return;
  LogMemo->appendPlainText(QString::fromUtf8(kFrameReplyEndNote));
}

void TServerWindow::OnClearLog() {
  LogMemo->clear();
}

void TServerWindow::OnHideWindow() {
  hide();
}

void TServerWindow::ReloadBitBtnClick() {
  close();
}

void TServerWindow::OnSaveToFile() {
  if (PageControl->currentIndex() != 1) return;
  QFileDialog SaveDialog(this, QString::fromUtf8("Сохранить как..."));
  SaveDialog.setObjectName(QStringLiteral("SaveDialog"));
  SaveDialog.setAcceptMode(QFileDialog::AcceptSave);
  SaveDialog.setDefaultSuffix(QStringLiteral("txt"));
  SaveDialog.setNameFilter(QString::fromUtf8("Текстовый файл (*.txt)"));
  if (SaveDialog.exec() != QDialog::Accepted || SaveDialog.selectedFiles().isEmpty()) return;
  QFile file(SaveDialog.selectedFiles().constFirst());
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return;
  QTextStream out(&file);
  const QStringList lines = RequestsMemo->toPlainText().split(QLatin1Char('\n'));
  for (const QString& line : lines)
    out << line << '\n';
}

void TServerWindow::OnGeneralTimer() {
  if (!process_.Intercom || process_.Engine.ServerStopping.Raised() || inTimer_) return;
  // Stopping the threads serves events, which may deliver the next tick before this one ends.
  inTimer_ = true;
  TIntercomInterface& intercom = *process_.Intercom;
  TThreadsList* threads = process_.ThreadsList.get();
  RefreshStatusPage();
  const uint8_t run = intercom.ServerData.RunFlag();
  if (threads && (StartPending || (run == 1 && !threads->Started))) {
    threads->StartAll();
    StartPending = false;
  }
  if (threads && run == 0 && threads->Started) {
    // The kernel asks the driver to stop.
    threads->StopAll([this] { Pump(); });
    QMetaObject::invokeMethod(
        this, [this] { close(); }, Qt::QueuedConnection);
  }
  intercom.ServerData.Heartbeat();
  const uint32_t kernelWindow = intercom.Info.KernelWindow();
  if (kernelWindow == 0 || !IsWindow(kernelWindow)) {
    GeneralTimer->stop();
    close();
  }
  inTimer_ = false;
}

QString TServerWindow::IconFile() const {
  if (!process_.IconFileName.empty()) return QFile::decodeName(process_.IconFileName.c_str());
  const QFileInfo executable(QCoreApplication::applicationFilePath());
  return executable.absolutePath() + QLatin1Char('/') + executable.completeBaseName() +
         QStringLiteral(".ico");
}

bool TServerWindow::CreateStatusIcon(uint32_t Handle, const std::string& Tip,
                                     uint32_t CallbackMessage) {
  QIcon icon;
  const QString file = IconFile();
  if (QFileInfo::exists(file)) {
    trayImage_ = std::make_unique<QIcon>(file);
    icon = *trayImage_;
    QApplication::setWindowIcon(icon);
  } else {
    icon = QIcon(QStringLiteral(":/STATUSBARICON"));
  }
  const bool obtained = !icon.isNull() && !icon.pixmap(QSize(16, 16)).isNull();
  if (!obtained || !QSystemTrayIcon::isSystemTrayAvailable()) return false;

  // Qt ties the icon to this window object; the handle only names the owner for the caller.
  (void)Handle;
  trayIcon_ = new QSystemTrayIcon(icon, this);
  trayIcon_->setToolTip(Display(Tip.substr(0, kTipLength)));
  // Tray events reach the window as its callback message, like any other window message.
  const bool doubleClick = TrayHasDoubleClick();
  connect(trayIcon_, &QSystemTrayIcon::activated, this,
          [this, CallbackMessage, doubleClick](QSystemTrayIcon::ActivationReason reason) {
            HandleMessage(CallbackMessage, kTrayIconId, TrayEventCode(reason, doubleClick));
          });
  trayIcon_->show();
  iconShown_ = true;
  return true;
}

void TServerWindow::DeleteStatusIcon(uint32_t /*Handle*/) {
  if (iconShown_) {
    trayIcon_->hide();
    delete trayIcon_;
    trayIcon_ = nullptr;
    iconShown_ = false;
  }
  trayImage_.reset();
}

}  // namespace orlimbex
