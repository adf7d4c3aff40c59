/*
 * Builds and runs the driver's native Win32 window. It has a white logo strip, a three-tab page
 * control and Hide/Unload buttons, all laid out in fixed pixel coordinates. The tabs hold the
 * status fields, a devices page with its own three-tab control (the requests and commands
 * terminals plus statistics), and an error log. TServerWindowModel drives the window through the
 * TServerWindowView overrides. The constructor hooks posted messages for this thread and builds
 * every control; OnCreateWindow then brings the model up and starts the timer, and Run pumps
 * messages until the model accepts a close. WindowProcedure finds the object through
 * GWLP_USERDATA, forwards the pages' notifications to HandleMessage, and ignores pointer-carrying
 * messages sent from other threads.
 */
#include "shell/win32/Win32ServerWindow.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstring>
#include <fstream>
#include <string_view>

#include "base/Cp1251.h"
#include "base/Text.h"
#include "engine/EngineState.h"
#include "kernel/ServerErrorClass.h"
#include "platform/win32/Handle.h"

namespace orlimbex {

namespace {

constexpr const char* kWindowClass = "OrlimbexServerWindow";
constexpr const char* kPageClass = "OrlimbexServerPage";
constexpr UINT_PTR kGeneralTimerId = 1;
// Client-area size in pixels: AdjustWindowRectEx grows the frame around it, and every layout below
// is derived from these values and kMargin.
constexpr int kClientWidth = 499;
constexpr int kClientHeight = 488;
// Height of the white strip; the icon and the label are kLogoHeight - 12 = 48 px tall, starting 6
// px from the top.
constexpr int kLogoHeight = 60;
constexpr int kMargin = 6;
constexpr int kRowHeight = 21;
constexpr int kButtonWidth = 90;
constexpr int kButtonHeight = 25;
// Point size of the font the logo label switches to once OnDestroyWindow has run.
constexpr int kStopMessageFontSize = 12;
constexpr COLORREF kLime = RGB(0, 255, 0);
constexpr COLORREF kFuchsia = RGB(255, 0, 255);

// Child ids start at 100 and return in LOWORD of WM_COMMAND's wParam; kSaveToFileId is a
// popup-menu item, not a control.
enum TControlId : int {
  kDeviceListId = 100,
  kLockTerminalsId,
  kClearLogId,
  kHideId,
  kUnloadId,
  kSaveToFileId,
  kRequestsMemoId,
  kCommandsMemoId,
  kPageControlId,
  kDebugPageControlId,
};

// Every control is driven through the ANSI (A) calls with RUSSIAN_CHARSET fonts, so UTF-8 model
// text is turned into code page 1251 first.
std::string Ansi(std::string_view utf8) {
  return Cp1251FromUtf8(utf8);
}

// The edit controls want CR LF; the model's texts already have it, lone LFs get their CR.
std::string EditText(const std::string& utf8) {
  const std::string ansi = Ansi(utf8);
  std::string text;
  text.reserve(ansi.size());
  for (std::size_t i = 0; i < ansi.size(); ++i) {
    // For example "a\nb\r\nc" becomes "a\r\nb\r\nc"; a leading LF also gets its CR because i == 0.
    if (ansi[i] == '\n' && (i == 0 || ansi[i - 1] != '\r')) text += '\r';
    text += ansi[i];
  }
  return text;
}

// Allocates length + 1 for the terminating NUL, then trims to the count actually copied, so a
// failed read gives an empty string.
std::string WindowText(HWND control) {
  const int length = GetWindowTextLengthA(control);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  text.resize(static_cast<std::size_t>(GetWindowTextA(control, text.data(), length + 1)));
  return text;
}

// Rewrites, and so repaints, the control only when its text differs.
void SetIfChanged(HWND control, const std::string& ansi) {
  if (WindowText(control) != ansi) SetWindowTextA(control, ansi.c_str());
}

HFONT MakeFont(const char* face, int points, HWND reference) {
  HDC dc = GetDC(reference);
  // A negative height asks for that character height; at 96 dpi, 8 pt gives -MulDiv(8, 96, 72) =
  // -11.
  const int height = -MulDiv(points, GetDeviceCaps(dc, LOGPIXELSY), 72);
  ReleaseDC(reference, dc);
  return CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, RUSSIAN_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, face);
}

void AddTab(HWND tabs, int index, const char* utf8Caption) {
  // pszText points into this local copy, which lives until SendMessageA has returned.
  std::string caption = Ansi(utf8Caption);
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = caption.data();
  SendMessageA(tabs, TCM_INSERTITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
}

// Any program can post or send any message to the window. These carry pointers, or only the
// window's own controls send them, so they count only when they come from the window's own
// thread. Reports (1246) and terminal refreshes (1357) do come from the polling threads; the
// window follows no parameter of theirs.
bool FromOwnThreadOnly(UINT message) {
  return message == WM_NOTIFY || message == WM_CONTEXTMENU;
}

// The driver posts none of these to itself.
bool NeverPostedByTheDriver(UINT message) {
  // A WH_GETMESSAGE hook sees only messages taken from the queue, so these are blanked when posted
  // but still handled when sent.
  return FromOwnThreadOnly(message) || message == WM_COPYDATA ||
         message == TServerErrorClass::kErrorLogMessage ||
         message == TEngineState::kTerminalRefreshMessage;
}

// The area inside a tab control where its pages go, in its parent's coordinates.
RECT PageArea(HWND tabs) {
  RECT area{};
  GetClientRect(tabs, &area);
  // With FALSE, TCM_ADJUSTRECT shrinks the client rectangle to the display area below the tabs.
  SendMessageA(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  // Both corners (2 points) are mapped, because the pages are siblings of the tab control and are
  // placed in its parent.
  MapWindowPoints(tabs, GetParent(tabs), reinterpret_cast<POINT*>(&area), 2);
  return area;
}

}  // namespace

TWin32ServerWindow::TWin32ServerWindow(TServerProcess& process, HINSTANCE instance)
    : process_(process), model_(process, *this), instance_(instance) {
  // Every loop on this thread, the menus' and dialogs' modal ones too, passes posted messages
  // through the filter.
  postedFilter_ = SetWindowsHookExA(WH_GETMESSAGE, &TWin32ServerWindow::FilterPosted, nullptr,
                                    GetCurrentThreadId());
  // ICC_TAB_CLASSES registers WC_TABCONTROLA, which BuildComponents creates.
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_TAB_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = &TWin32ServerWindow::WindowProcedure;
  windowClass.hInstance = instance_;
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // A system colour index plus one is accepted as a class brush.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.hIcon = LoadIconA(instance_, "STATUSBARICON");
  windowClass.lpszClassName = kWindowClass;
  RegisterClassA(&windowClass);
  // Pages pass their controls' notifications and colours on to the window.
  WNDCLASSA pageClass = windowClass;
  // The page class shares WindowProcedure, so pages reach the same object through their create
  // parameter.
  pageClass.hIcon = nullptr;
  pageClass.lpszClassName = kPageClass;
  RegisterClassA(&pageClass);

  // A dialog frame without title-bar buttons: only "Выгрузить" or the kernel ends the driver.
  const DWORD style = WS_POPUP | WS_CAPTION | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_DLGMODALFRAME;
  RECT frame{0, 0, kClientWidth, kClientHeight};
  // Grows the rectangle so that the client area is exactly 499 × 488 for this style.
  AdjustWindowRectEx(&frame, style, FALSE, exStyle);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // Centres the frame on the primary screen.
  const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  // Passing this as lpCreateParams lets WindowProcedure store the pointer at WM_NCCREATE.
  window_ = CreateWindowExA(exStyle, kWindowClass, Ansi(window_text::kFormCaption).c_str(), style,
                            x, y, width, height, nullptr, nullptr, instance_, this);
  // Without a window no controls are built, and Handle() reports 0.
  if (window_ != nullptr) BuildComponents();
}

// The model is brought down while the window still exists; the hook is removed after the window,
// and the fonts and brushes are deleted only once the controls using them are gone.
TWin32ServerWindow::~TWin32ServerWindow() {
  if (created_) OnDestroyWindow();
  if (window_ != nullptr) DestroyWindow(window_);
  if (postedFilter_ != nullptr) UnhookWindowsHookEx(postedFilter_);
  for (HGDIOBJ object : {static_cast<HGDIOBJ>(font_), static_cast<HGDIOBJ>(terminalFont_),
                         static_cast<HGDIOBJ>(stopFont_), static_cast<HGDIOBJ>(white_),
                         static_cast<HGDIOBJ>(black_)}) {
    if (object != nullptr) DeleteObject(object);
  }
}

HWND TWin32ServerWindow::AddControl(HWND parent, const char* className, const char* utf8Text,
                                    DWORD style, int x, int y, int width, int height, int id) {
  // The id travels as the child's HMENU; a null text gives an empty caption.
  HWND control = CreateWindowExA(
      0, className, utf8Text ? Ansi(utf8Text).c_str() : "", WS_CHILD | WS_VISIBLE | style, x, y,
      width, height, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
  // Each control gets font_, so BuildComponents must create it before the first AddControl call.
  SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  return control;
}

// Puts a label at 2 × kMargin and a read-only edit after it that stretches to the parent's right
// edge, less 4 × kMargin; only the edit is returned.
HWND TWin32ServerWindow::AddField(HWND parent, const TFieldText& field, int y, int labelWidth) {
  RECT area{};
  GetClientRect(parent, &area);
  AddControl(parent, "STATIC", field.Label, SS_LEFT, 2 * kMargin, y + 3, labelWidth,
             kRowHeight - 4);
  return AddControl(parent, "EDIT", nullptr, WS_BORDER | ES_READONLY | ES_AUTOHSCROLL,
                    2 * kMargin + labelWidth, y, area.right - 4 * kMargin - labelWidth,
                    kRowHeight - 2);
}

void TWin32ServerWindow::BuildComponents() {
  // Fonts and brushes come first, because AddControl and the WM_CTLCOLOR handling use them.
  font_ = MakeFont("MS Sans Serif", 8, window_);
  terminalFont_ = MakeFont("Courier New", 9, window_);
  stopFont_ = MakeFont("MS Sans Serif", kStopMessageFontSize, window_);
  white_ = CreateSolidBrush(RGB(255, 255, 255));
  black_ = CreateSolidBrush(RGB(0, 0, 0));

  // The logo panel: the icon and the label on white.
  HWND logoImage = AddControl(window_, "STATIC", nullptr, SS_ICON | SS_CENTERIMAGE, kMargin, 6,
                              kLogoHeight - 12, kLogoHeight - 12);
  SendMessageA(logoImage, STM_SETICON,
               reinterpret_cast<WPARAM>(LoadIconA(instance_, "STATUSBARICON")), 0);
  LogoLabel =
      AddControl(window_, "STATIC", window_text::kLogoText, SS_CENTER, kLogoHeight + kMargin, 6,
                 kClientWidth - kLogoHeight - 2 * kMargin, kLogoHeight - 12);

  const int bodyTop = kLogoHeight + kMargin;
  const int buttonsTop = kClientHeight - kButtonHeight - kMargin;
  // buttonsTop is 488 - 25 - 6 = 457, so the tab control runs from y = 66 with height 457 - 66 - 6
  // = 385.
  PageControl =
      AddControl(window_, WC_TABCONTROLA, nullptr, WS_CLIPSIBLINGS, kMargin, bodyTop,
                 kClientWidth - 2 * kMargin, buttonsTop - bodyTop - kMargin, kPageControlId);
  // All three pages share one size, which the page builders use for their layout.
  const SIZE page =
      AddPages(PageControl,
               {window_text::kStatusPage, window_text::kDevicesPage, window_text::kLogPage}, Pages);
  BuildStatusPage(page);
  BuildDevicesPage(page);
  BuildLogPage(page);

  // Hide sits at x = 499 - 2 × 96 = 307, Unload at 403; OnCommand treats IDOK like kHideId.
  AddControl(window_, "BUTTON", window_text::kHide, BS_DEFPUSHBUTTON | WS_TABSTOP,
             kClientWidth - 2 * (kButtonWidth + kMargin), buttonsTop, kButtonWidth, kButtonHeight,
             kHideId);
  AddControl(window_, "BUTTON", window_text::kUnload, BS_PUSHBUTTON | WS_TABSTOP,
             kClientWidth - kButtonWidth - kMargin, buttonsTop, kButtonWidth, kButtonHeight,
             kUnloadId);
  // Shows the first page of each tab control, matching the tabs' initial selection of index 0.
  ShowOnly(Pages, 0);
  ShowOnly(DebugPages, 0);
}

SIZE TWin32ServerWindow::AddPages(HWND tabs, const std::array<const char*, 3>& captions,
                                  std::array<HWND, 3>& pages) {
  for (std::size_t i = 0; i < captions.size(); ++i)
    AddTab(tabs, static_cast<int>(i), captions[i]);
  const RECT area = PageArea(tabs);
  const SIZE size{area.right - area.left, area.bottom - area.top};
  // Each page is a child of the tab control's parent, created with this as its parameter;
  // WS_EX_CONTROLPARENT lets IsDialogMessage tab into the page's controls.
  for (HWND& page : pages) {
    page =
        CreateWindowExA(WS_EX_CONTROLPARENT, kPageClass, "", WS_CHILD | WS_CLIPSIBLINGS, area.left,
                        area.top, size.cx, size.cy, GetParent(tabs), nullptr, instance_, this);
    // Siblings made later lie below the tab control, which would paint over them.
    SetWindowPos(page, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  return size;
}

// "Состояние": the kernel's view of the driver and the driver's own registration.
void TWin32ServerWindow::BuildStatusPage(SIZE page) {
  constexpr int kLabelWidth = 170;
  // Rows plus 24 px for the caption and padding; with three kernel fields the box would be 87 px
  // high.
  const int kernelHeight = static_cast<int>(kKernelGroupFieldCount) * kRowHeight + 24;
  AddControl(Pages[0], "BUTTON", window_text::kKernelGroup, BS_GROUPBOX, kMargin, 2,
             page.cx - 2 * kMargin, kernelHeight);
  int y = 20;
  for (std::size_t i = 0; i < kStatusFieldCount; ++i) {
    // At the first server field a second group box begins 6 px below the first, with its rows
    // starting 18 px lower (93 and 111 in the example above).
    if (i == kKernelGroupFieldCount) {
      const int serverTop = kernelHeight + 6;
      AddControl(Pages[0], "BUTTON", window_text::kServerGroup, BS_GROUPBOX, kMargin, serverTop,
                 page.cx - 2 * kMargin,
                 static_cast<int>(kStatusFieldCount - kKernelGroupFieldCount) * kRowHeight + 24);
      y = serverTop + 18;
    }
    // StatusEdits follows TStatusField order, which RefreshStatus relies on when it indexes the
    // model's values.
    StatusEdits[i] =
        AddField(Pages[0], StatusFieldText(static_cast<TStatusField>(i)), y, kLabelWidth);
    y += kRowHeight;
  }
}

// "Устройства": the selected device's terminals and timings.
void TWin32ServerWindow::BuildDevicesPage(SIZE page) {
  AddControl(Pages[1], "STATIC", window_text::kDeviceListLabel, SS_LEFT, kMargin, 8, 110, 16);
  // For a drop-down list, the height of 200 sets the size of the open list.
  DeviceListComboBox =
      AddControl(Pages[1], "COMBOBOX", nullptr, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP,
                 kMargin + 112, 4, page.cx - 3 * kMargin - 112, 200, kDeviceListId);
  LockTerminalChkBox =
      AddControl(Pages[1], "BUTTON", window_text::kLockTerminals, BS_AUTOCHECKBOX | WS_TABSTOP,
                 kMargin, 32, 200, 18, kLockTerminalsId);
  // Starts checked; TerminalsLocked reports this state to the model.
  SendMessageA(LockTerminalChkBox, BM_SETCHECK, BST_CHECKED, 0);
  DebugPageControl = AddControl(Pages[1], WC_TABCONTROLA, nullptr, WS_CLIPSIBLINGS, kMargin, 54,
                                page.cx - 2 * kMargin, page.cy - 60, kDebugPageControlId);
  const SIZE debug = AddPages(
      DebugPageControl,
      {window_text::kRequestsPage, window_text::kCommandsPage, window_text::kStatisticPage},
      DebugPages);
  // The requests terminal is editable (readOnly 0), unlike the commands terminal.
  RequestsMemo = AddTerminal(DebugPages[0], window_text::kRequestsGroup, 0, kRequestsMemoId, debug);
  // A plain edit control shows its own Cut/Copy/Paste menu and never passes the right click on.
  SetWindowSubclass(RequestsMemo, &TWin32ServerWindow::RequestsMemoProcedure, kRequestsMemoId,
                    reinterpret_cast<DWORD_PTR>(this));
  CommandsMemo =
      AddTerminal(DebugPages[1], window_text::kCommandsGroup, ES_READONLY, kCommandsMemoId, debug);
  constexpr int kStatisticLabelWidth = 250;
  // Rows every 21 px from y = 8; each shows the no-value text until RefreshTerminals fills its
  // field.
  for (std::size_t i = 0; i < kStatisticFieldCount; ++i) {
    StatisticEdits[i] = AddField(DebugPages[2], StatisticFieldText(static_cast<TStatisticField>(i)),
                                 8 + static_cast<int>(i) * kRowHeight, kStatisticLabelWidth);
    SetWindowTextA(StatisticEdits[i], Ansi(window_text::kNoValueYet).c_str());
  }
}

HWND TWin32ServerWindow::AddTerminal(HWND page, const char* group, DWORD readOnly, int id,
                                     SIZE size) {
  // readOnly is ES_READONLY or 0, OR'd into the memo's style; the memo sits 8 px in and 16 px down
  // inside its group box.
  AddControl(page, "BUTTON", group, BS_GROUPBOX, 2, 0, size.cx - 4, size.cy - 2);
  HWND memo = AddControl(page, "EDIT", nullptr,
                         ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER | readOnly, 8, 16,
                         size.cx - 16, size.cy - 24, id);
  // Replaces the font_ that AddControl set.
  SendMessageA(memo, WM_SETFONT, reinterpret_cast<WPARAM>(terminalFont_), TRUE);
  return memo;
}

// "Журнал": errors reported while the window is visible.
void TWin32ServerWindow::BuildLogPage(SIZE page) {
  AddControl(Pages[2], "BUTTON", window_text::kLogGroup, BS_GROUPBOX, kMargin, 2,
             page.cx - 2 * kMargin, page.cy - 6);
  // Leaves 58 px at the bottom, where the Clear button sits at page.cy - 36.
  LogMemo = AddControl(Pages[2], "EDIT", nullptr,
                       ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | WS_VSCROLL |
                           WS_HSCROLL | WS_BORDER,
                       2 * kMargin, 18, page.cx - 4 * kMargin, page.cy - 58);
  AddControl(Pages[2], "BUTTON", window_text::kClearLog, BS_PUSHBUTTON | WS_TABSTOP,
             page.cx - 2 * kMargin - kButtonWidth, page.cy - 36, kButtonWidth, kButtonHeight,
             kClearLogId);
}

void TWin32ServerWindow::ShowOnly(const std::array<HWND, 3>& pages, int shown) {
  // An index outside 0..2, such as -1 from TCM_GETCURSEL with no selection, hides every page.
  for (std::size_t i = 0; i < pages.size(); ++i)
    ::ShowWindow(pages[i], static_cast<int>(i) == shown ? SW_SHOW : SW_HIDE);
}

bool TWin32ServerWindow::OnCreateWindow() {
  // Returns before touching the model when there is no kernel link or window; created_ tells the
  // destructor that a bring-down is owed.
  if (!process_.Intercom || window_ == nullptr) return false;
  created_ = true;
  SetWindowTextA(window_, Ansi(model_.Caption()).c_str());
  // The model gets the window's handle, so posts and sends can reach the window from now on; the
  // device list then selects the first device.
  model_.BringUp(Handle());
  FillDeviceSelector();
  RefreshStatus();
  SetTimer(window_, kGeneralTimerId, TServerWindowModel::kTimerIntervalMs, nullptr);
  return true;
}

void TWin32ServerWindow::OnDestroyWindow() {
  // WM_ENDSESSION and the destructor can both call this; only the first call acts.
  if (destroyed_) return;
  destroyed_ = true;
  // The timer stops first, so no Tick runs during BringDown; text the logo label shows afterwards
  // uses the larger stop font.
  KillTimer(window_, kGeneralTimerId);
  SendMessageA(LogoLabel, WM_SETFONT, reinterpret_cast<WPARAM>(stopFont_), TRUE);
  model_.BringDown();
  if (iconShown_) DeleteStatusIcon();
}

void TWin32ServerWindow::Run(TTerminationSignal* termination) {
  // A signal is watched only when it has a real native handle.
  const bool watching = termination != nullptr && termination->NativeHandle() != kNoNativeHandle;
  const HANDLE stop = watching ? AsHandle(termination->NativeHandle()) : nullptr;
  while (!closing_) {
    // WAIT_OBJECT_0 means the signal is set; input wakes it with a different result and falls
    // through to the peek loop.
    if (watching &&
        MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0) {
      // A stop goes through WM_CLOSE, and so through the model's CloseQuery, just like the Unload
      // button.
      if (termination->Take()) PostMessageA(window_, WM_CLOSE, 0, 0);
      continue;
    }
    MSG message{};
    while (!closing_ && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      // WM_QUIT ends the loop at once, without any close query.
      if (message.message == WM_QUIT) return;
      // Gives Tab navigation and Enter handling; a message it consumes is not dispatched again.
      if (IsDialogMessageA(window_, &message)) continue;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    // Without a signal, the loop blocks here until new input arrives.
    if (!watching && !closing_) WaitMessage();
  }
}

LRESULT CALLBACK TWin32ServerWindow::FilterPosted(int code, WPARAM removal, LPARAM message) {
  // Only HC_ACTION calls are examined; every call is passed on to the next hook.
  if (code == HC_ACTION) {
    auto* posted = reinterpret_cast<MSG*>(message);
    // A message changed to WM_NULL is still dispatched, but does nothing.
    if (NeverPostedByTheDriver(posted->message)) posted->message = WM_NULL;
  }
  return CallNextHookEx(nullptr, code, removal, message);
}

LRESULT CALLBACK TWin32ServerWindow::WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                                     LPARAM lParam) {
  // Only while the window is being made: a later one (sent from anywhere) would name any object.
  if (message == WM_NCCREATE && GetWindowLongPtrA(window, GWLP_USERDATA) == 0) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<TWin32ServerWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  // Messages that arrive before WM_NCCREATE get default handling.
  if (self == nullptr) return DefWindowProcA(window, message, wParam, lParam);
  // Sent from another thread or process: its pointers are not ours to follow.
  if (FromOwnThreadOnly(message) && InSendMessage()) return 0;
  // Pages are children of their own class: what their controls report is the window's business.
  if (window != self->window_) {
    switch (message) {
      case WM_COMMAND:
      case WM_NOTIFY:
      case WM_CTLCOLOREDIT:
      case WM_CTLCOLORSTATIC:
      case WM_CONTEXTMENU:
        return self->HandleMessage(message, wParam, lParam);
      default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
  }
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT TWin32ServerWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case TServerErrorClass::kErrorLogMessage:
      // The reports come from the reporter's queue, whoever sent the announcement.
      if (serving_) model_.ServeReports();
      return 0;
    case TEngineState::kTerminalRefreshMessage:
      // wParam says which terminal to refresh: requests or commands.
      if (serving_) RefreshTerminals(wParam);
      return 0;
    case TServerWindowModel::kTrayMessage:
      if (TServerWindowModel::ShowsWindow(static_cast<uint32_t>(wParam),
                                          static_cast<uint32_t>(lParam))) {
        ::ShowWindow(window_, SW_SHOWNORMAL);
        SetForegroundWindow(window_);
      }
      return 0;
    case WM_TIMER:
      // Timer ids other than the general one are ignored.
      if (wParam == kGeneralTimerId) OnTimer();
      return 0;
    case WM_COMMAND:
      // The popup menu's kSaveToFileId item arrives here too.
      OnCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // Any sender other than PageControl is treated as the debug tab control.
      if (header->code == TCN_SELCHANGE) {
        const int page = static_cast<int>(SendMessageA(header->hwndFrom, TCM_GETCURSEL, 0, 0));
        ShowOnly(header->hwndFrom == PageControl ? Pages : DebugPages, page);
      }
      return 0;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
      const auto control = reinterpret_cast<HWND>(lParam);
      const auto dc = reinterpret_cast<HDC>(wParam);
      // Both terminals are black; the returned brush paints the background and the text colour
      // tells them apart.
      if (control == RequestsMemo || control == CommandsMemo) {
        SetTextColor(dc, control == RequestsMemo ? kLime : kFuchsia);
        SetBkColor(dc, RGB(0, 0, 0));
        return reinterpret_cast<LRESULT>(black_);
      }
      // The logo label, and the icon placed directly on the window, stay on white; other controls
      // get the defaults.
      if (control == LogoLabel || GetParent(control) == window_) {
        SetBkColor(dc, RGB(255, 255, 255));
        return reinterpret_cast<LRESULT>(white_);
      }
      return DefWindowProcA(window_, message, wParam, lParam);
    }
    case WM_ERASEBKGND: {
      // The logo panel is white across the top.
      RECT panel{0, 0, kClientWidth, kLogoHeight};
      FillRect(reinterpret_cast<HDC>(wParam), &panel, white_);
      RECT rest{0, kLogoHeight, kClientWidth, kClientHeight};
      FillRect(reinterpret_cast<HDC>(wParam), &rest, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_CONTEXTMENU:
      if (reinterpret_cast<HWND>(wParam) == RequestsMemo) ShowRequestsMenu(lParam);
      return 0;
    case WM_CLOSE:
      // CloseQuery may refuse; either way the posted WM_NULL wakes MsgWaitForMultipleObjects or
      // WaitMessage in Run, so closing_ is checked again.
      if (model_.CloseQuery()) closing_ = true;
      PostMessageA(window_, WM_NULL, 0, 0);  // wakes the loop, which then sees the close
      return 0;
    case WM_QUERYENDSESSION:
      // TRUE lets the session end.
      return TRUE;
    case WM_ENDSESSION:
      // Windows ends the process once this returns: stop the way a close does, now.
      if (wParam != 0) {
        model_.CloseQuery();
        closing_ = true;
        ClearRegistration(process_);
        OnDestroyWindow();
      }
      return 0;
    default:
      // After the taskbar is recreated, the icon is added again, but only if it was shown before.
      if (message == taskbarCreated_ && iconShown_) AddStatusIcon();
      return DefWindowProcA(window_, message, wParam, lParam);
  }
}

void TWin32ServerWindow::OnCommand(int id, int notification) {
  switch (id) {
    case kDeviceListId:
      // The combo index equals the device index, because FillDeviceSelector appends the names in
      // the model's order.
      if (notification == CBN_SELCHANGE)
        model_.SelectDevice(
            static_cast<int32_t>(SendMessageA(DeviceListComboBox, CB_GETCURSEL, 0, 0)));
      break;
    case kClearLogId:
      model_.ClearLog();
      SetWindowTextA(LogMemo, "");
      break;
    case kHideId:
    case IDOK:
      ::ShowWindow(window_, SW_HIDE);
      break;
    case kUnloadId:
      // Posted, so the close runs from the loop, by the same path as a console stop.
      PostMessageA(window_, WM_CLOSE, 0, 0);
      break;
    case kSaveToFileId:
      SaveRequestsToFile();
      break;
    default:
      break;
  }
}

void TWin32ServerWindow::OnTimer() {
  model_.Tick();
}

bool TWin32ServerWindow::Visible() const {
  return IsWindowVisible(window_) != FALSE;
}

bool TWin32ServerWindow::TerminalsLocked() const {
  return SendMessageA(LockTerminalChkBox, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TWin32ServerWindow::ShowWindow() {
  ::ShowWindow(window_, SW_SHOWNORMAL);
}

void TWin32ServerWindow::RefreshStatus() {
  const auto values = model_.StatusValues();
  for (std::size_t i = 0; i < kStatusFieldCount; ++i) {
    // Fields with no value keep their previous text.
    if (values[i]) SetIfChanged(StatusEdits[i], Ansi(*values[i]));
  }
}

void TWin32ServerWindow::ShowLogoText(const std::string& utf8) {
  SetWindowTextA(LogoLabel, Ansi(utf8).c_str());
  // Paints at once, so the new text appears even before the loop runs again.
  UpdateWindow(window_);
}

void TWin32ServerWindow::Pump() {
  // Sent messages (the threads' calls) are delivered inside PeekMessage; posted ones wait.
  MSG message{};
  // Sent messages from the threads are handled inside PeekMessageA; posted ones are dispatched
  // here as well.
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE | PM_NOYIELD)) {
    if (message.message == WM_QUIT) {
      // Re-posts the quit, so Run still sees WM_QUIT and returns.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

void TWin32ServerWindow::Close(bool queued) {
  // Posting returns immediately; sending runs HandleMessage's WM_CLOSE before Close returns.
  if (queued) {
    PostMessageA(window_, WM_CLOSE, 0, 0);
  } else {
    SendMessageA(window_, WM_CLOSE, 0, 0);
  }
}

void TWin32ServerWindow::StopTimer() {
  KillTimer(window_, kGeneralTimerId);
}

void TWin32ServerWindow::FillDeviceSelector() {
  SendMessageA(DeviceListComboBox, CB_RESETCONTENT, 0, 0);
  const std::vector<std::string> names = model_.DeviceNames();
  for (const std::string& name : names)
    SendMessageA(DeviceListComboBox, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Ansi(name).c_str()));
  // An empty list disables the combo, clears its selection to -1 and tells the model -1; otherwise
  // the first device is selected.
  EnableWindow(DeviceListComboBox, names.empty() ? FALSE : TRUE);
  SendMessageA(DeviceListComboBox, CB_SETCURSEL, names.empty() ? static_cast<WPARAM>(-1) : 0, 0);
  model_.SelectDevice(names.empty() ? -1 : 0);
}

void TWin32ServerWindow::RefreshTerminals(WPARAM which) {
  if (which == TServerWindowModel::kRefreshRequests) {
    const auto texts = model_.RequestTerminal();
    // When the model has nothing for the requests terminal, neither the memo nor the statistics
    // change.
    if (!texts) return;
    SetIfChanged(RequestsMemo, EditText(texts->Terminal));
    auto field = [&](TStatisticField which) {
      return StatisticEdits[static_cast<std::size_t>(which)];
    };
    // The statistics are rewritten on every refresh; only the memos go through SetIfChanged.
    SetWindowTextA(field(TStatisticField::RequestCycle), Ansi(texts->CycleTime).c_str());
    SetWindowTextA(field(TStatisticField::RequestTimeOut), Ansi(texts->RequestTime).c_str());
    SetWindowTextA(field(TStatisticField::LinkState), Ansi(texts->LinkState).c_str());
  } else if (which == TServerWindowModel::kRefreshCommands) {
    if (const auto text = model_.CommandTerminal()) SetIfChanged(CommandsMemo, EditText(*text));
  }
}

// The whole log text is rebuilt from the model's lines on every append; both parameters go unused.
void TWin32ServerWindow::LogAppended(std::size_t /*dropped*/, const std::string& /*line*/) {
  // The model keeps the lines; the control shows all of them, the newest at the bottom.
  std::string text;
  for (const std::string& line : model_.Log().Lines()) {
    if (!text.empty()) text += "\r\n";
    text += Ansi(line);
  }
  SetWindowTextA(LogMemo, text.c_str());
  // Scrolling by the full line count brings the newest line into view.
  SendMessageA(LogMemo, EM_LINESCROLL, 0, SendMessageA(LogMemo, EM_GETLINECOUNT, 0, 0));
}

std::string TWin32ServerWindow::IconFile() const {
  // A configured icon file name wins; otherwise the executable's path is used with ".ico", so
  // drv.exe gives drv.ico.
  if (!process_.IconFileName.empty()) return process_.IconFileName;
  char path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
  // A failed or truncated module path gives an empty name; LoadImageA then fails and the resource
  // icon is used.
  if (length == 0 || length >= sizeof(path)) return {};
  return ChangeFileExt(std::string(path, length), ".ico");
}

bool TWin32ServerWindow::CreateStatusIcon(const std::string& tipUtf8) {
  const std::string file = IconFile();
  trayIcon_ = static_cast<HICON>(
      LoadImageA(nullptr, file.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
  // iconFromFile_ records that the icon is owned here and must be destroyed in DeleteStatusIcon.
  iconFromFile_ = trayIcon_ != nullptr;
  if (iconFromFile_) {
    // An icon from the file also becomes the window's big icon.
    SendMessageA(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(trayIcon_));
  } else {
    trayIcon_ = LoadIconA(instance_, "STATUSBARICON");
  }
  if (trayIcon_ == nullptr) return false;
  trayTip_ = Ansi(tipUtf8);
  // iconShown_ also decides whether OnDestroyWindow removes the icon and whether TaskbarCreated
  // re-adds it.
  iconShown_ = AddStatusIcon();
  return iconShown_;
}

bool TWin32ServerWindow::AddStatusIcon() {
  NOTIFYICONDATAA icon{};
  icon.cbSize = sizeof(icon);
  icon.hWnd = window_;
  icon.uID = TServerWindowModel::kTrayIconId;
  icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  icon.uCallbackMessage = TServerWindowModel::kTrayMessage;
  icon.hIcon = trayIcon_;
  // Copies at most size - 1 bytes into the zeroed structure, so the tip always ends with a NUL.
  std::strncpy(icon.szTip, trayTip_.c_str(), sizeof(icon.szTip) - 1);
  return Shell_NotifyIconA(NIM_ADD, &icon) != FALSE;
}

void TWin32ServerWindow::DeleteStatusIcon() {
  NOTIFYICONDATAA icon{};
  icon.cbSize = sizeof(icon);
  icon.hWnd = window_;
  icon.uID = TServerWindowModel::kTrayIconId;
  // hWnd and uID alone identify the icon to delete.
  Shell_NotifyIconA(NIM_DELETE, &icon);
  iconShown_ = false;
  // Only an icon loaded from a file is destroyed; the resource icon from LoadIconA is left alone.
  if (iconFromFile_ && trayIcon_ != nullptr) DestroyIcon(trayIcon_);
  trayIcon_ = nullptr;
}

void TWin32ServerWindow::ShowRequestsMenu(LPARAM at) {
  // The coordinates are read as signed shorts, so positions on monitors left of or above the
  // primary one stay negative.
  POINT point{static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
  // Shift+F10 and the menu key give no point.
  if (point.x == -1 && point.y == -1) {
    RECT memo{};
    GetWindowRect(RequestsMemo, &memo);
    point = {memo.left, memo.top};
  }
  HMENU menu = CreatePopupMenu();
  AppendMenuA(menu, MF_STRING, kSaveToFileId, Ansi(window_text::kSaveToFile).c_str());
  // Choosing the item delivers WM_COMMAND with kSaveToFileId to window_, which leads to
  // SaveRequestsToFile.
  TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON, point.x, point.y, 0, window_, nullptr);
  // TrackPopupMenu is modal and has returned here, so the menu can be destroyed.
  DestroyMenu(menu);
}

LRESULT CALLBACK TWin32ServerWindow::RequestsMemoProcedure(HWND memo, UINT message, WPARAM wParam,
                                                           LPARAM lParam, UINT_PTR /*id*/,
                                                           DWORD_PTR window) {
  if (message == WM_CONTEXTMENU) {
    // Only the control's own right click, which comes on this thread: a message sent from
    // elsewhere would hold the window in a menu.
    if (!InSendMessage()) reinterpret_cast<TWin32ServerWindow*>(window)->ShowRequestsMenu(lParam);
    return 0;
  }
  // WM_NCDESTROY is the memo's last message, so the subclass is removed here.
  if (message == WM_NCDESTROY)
    RemoveWindowSubclass(memo, &TWin32ServerWindow::RequestsMemoProcedure, kRequestsMemoId);
  return DefSubclassProc(memo, message, wParam, lParam);
}

void TWin32ServerWindow::SaveRequestsToFile() {
  // Only from the devices page, where the requests terminal is.
  if (SendMessageA(PageControl, TCM_GETCURSEL, 0, 0) != 1) return;
  char path[MAX_PATH] = {};
  const std::string title = Ansi(window_text::kSaveDialogTitle);
  // Name, NUL, pattern, NUL, and the closing NUL.
  std::string filter = Ansi(window_text::kSaveDialogFilterName);
  filter += '\0';
  filter += window_text::kSaveDialogFilterPattern;
  // c_str adds the final NUL, which closes the filter list with two NULs.
  filter += '\0';
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = window_;
  dialog.lpstrFilter = filter.c_str();
  dialog.lpstrFile = path;
  dialog.nMaxFile = sizeof(path);
  dialog.lpstrTitle = title.c_str();
  dialog.lpstrDefExt = window_text::kSaveDefaultExtension;
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST;
  // On cancel or error, nothing is written.
  if (!GetSaveFileNameA(&dialog)) return;
  // Binary mode keeps the memo's CR LF pairs as they are; trunc replaces an existing file.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << WindowText(RequestsMemo) << "\r\n";
}

}  // namespace orlimbex
