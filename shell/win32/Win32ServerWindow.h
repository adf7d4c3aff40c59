// The driver's only window on Windows, native Win32: the same pages, fields, buttons, log and
// tray icon as the Qt window, over the same TServerWindowModel. Its handle is a real HWND, so
// the kernel posts to it and the polling threads send to it with the system's own calls.
#pragma once

#include "platform/win32/WindowsApi.h"

#include <array>
#include <cstdint>
#include <string>

#include "platform/TerminationSignal.h"
#include "platform/win32/Handle.h"
#include "shell/ServerWindowModel.h"

namespace orlimbex {

class TWin32ServerWindow : private TServerWindowView {
 public:
  static constexpr int kExitNoLink = 100;

  // Makes the (hidden) window and its controls; Handle() is 0 when that failed.
  TWin32ServerWindow(TServerProcess& process, HINSTANCE instance);
  ~TWin32ServerWindow() override;
  TWin32ServerWindow(const TWin32ServerWindow&) = delete;
  TWin32ServerWindow& operator=(const TWin32ServerWindow&) = delete;

  uint32_t Handle() const { return HandleOf(window_); }

  // Brings the driver up; false only without a kernel link or a window.
  bool OnCreateWindow();
  // Brings the driver down, serving the threads' calls meanwhile; runs once.
  void OnDestroyWindow();
  // Runs the message loop until an accepted close; a stop from the console (`termination`,
  // may be null) closes the window like "Выгрузить" does.
  void Run(TTerminationSignal* termination);

  const TServerWindowModel& Model() const { return model_; }

 private:
  static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Drops posted messages that the driver never posts to itself (see the .cpp).
  static LRESULT CALLBACK FilterPosted(int code, WPARAM removal, LPARAM message);
  // The requests terminal's subclass: its right click opens the window's own menu.
  static LRESULT CALLBACK RequestsMemoProcedure(HWND memo, UINT message, WPARAM wParam,
                                                LPARAM lParam, UINT_PTR id, DWORD_PTR window);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnCommand(int id, int notification);
  void OnTimer();

  // What the model asks of the window.
  bool Visible() const override;
  bool TerminalsLocked() const override;
  void ShowWindow() override;
  void RefreshStatus() override;
  void ShowLogoText(const std::string& utf8) override;
  void Pump() override;
  bool CreateStatusIcon(const std::string& tipUtf8) override;
  void LogAppended(std::size_t dropped, const std::string& line) override;
  void ThreadsStopped() override { serving_ = false; }
  void Close(bool queued) override;
  void StopTimer() override;

  void BuildComponents();
  HWND AddControl(HWND parent, const char* className, const char* utf8Text, DWORD style, int x,
                  int y, int width, int height, int id = 0);
  HWND AddField(HWND parent, const TFieldText& field, int y, int labelWidth);
  // Adds a tab per caption and a page under each, filling the tab control's page area; the
  // pages' size.
  SIZE AddPages(HWND tabs, const std::array<const char*, 3>& captions, std::array<HWND, 3>& pages);
  void BuildStatusPage(SIZE page);
  void BuildDevicesPage(SIZE page);
  void BuildLogPage(SIZE page);
  // A terminal memo in its group box, black with the terminal font.
  HWND AddTerminal(HWND page, const char* group, DWORD readOnly, int id, SIZE size);
  static void ShowOnly(const std::array<HWND, 3>& pages, int shown);
  void FillDeviceSelector();
  void RefreshTerminals(WPARAM which);
  // Puts the icon into the tray (again, after Explorer restarted); false when the tray refuses.
  bool AddStatusIcon();
  void DeleteStatusIcon();
  void SaveRequestsToFile();
  // At the screen point `at`, or under the terminal's top left corner for the keyboard's menu.
  void ShowRequestsMenu(LPARAM at);
  std::string IconFile() const;

  TServerProcess& process_;
  TServerWindowModel model_;
  HINSTANCE instance_;
  HWND window_ = nullptr;
  HHOOK postedFilter_ = nullptr;
  bool created_ = false;
  bool destroyed_ = false;
  bool closing_ = false;
  bool serving_ = true;  // the threads' sends are served until they have stopped

  HFONT font_ = nullptr;
  HFONT terminalFont_ = nullptr;
  HFONT stopFont_ = nullptr;
  HBRUSH white_ = nullptr;
  HBRUSH black_ = nullptr;
  HICON trayIcon_ = nullptr;
  bool iconFromFile_ = false;
  bool iconShown_ = false;
  std::string trayTip_;  // code page 1251
  // Sent to every top-level window when the taskbar is made anew (Explorer restarted), which
  // forgets every tray icon.
  const UINT taskbarCreated_ = RegisterWindowMessageA("TaskbarCreated");

  HWND LogoLabel = nullptr;
  HWND PageControl = nullptr;
  std::array<HWND, 3> Pages{};
  std::array<HWND, kStatusFieldCount> StatusEdits{};
  HWND DeviceListComboBox = nullptr;
  HWND LockTerminalChkBox = nullptr;
  HWND DebugPageControl = nullptr;
  std::array<HWND, 3> DebugPages{};
  HWND RequestsMemo = nullptr;
  HWND CommandsMemo = nullptr;
  std::array<HWND, kStatisticFieldCount> StatisticEdits{};
  HWND LogMemo = nullptr;
};

}  // namespace orlimbex
