/*
 * Runs trial polling cycles of one named device. It loads the project through TToolProject and
 * copies its devices into a thread-style list that carries the reply end and per-line settings
 * read from the project's .ini file. It then calls ReadDeviceData once per cycle. After each cycle
 * it prints the status, the device's request terminal and each decoded value, then prints and
 * clears the reports gathered so far. Each cycle is paced by the device's ReqwestInterval, counted
 * from that cycle's start.
 */
#include "tools/orlimbex-tool/PollCommand.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/Cp1251.h"
#include "base/NumberFormat.h"
#include "base/Text.h"
#include "kernel/ReceiveVariables.h"
#include "platform/Clock.h"
#include "platform/ConsoleText.h"
#include "platform/FilePath.h"
#include "platform/PrivateProfile.h"
#include "tools/orlimbex-tool/PrintingReporter.h"
#include "tools/orlimbex-tool/ToolProject.h"
#include "transport/LineSettings.h"

namespace orlimbex {

namespace {

constexpr const char* kCommand = "poll";

void PrintUsage() {
  WriteText(
      stderr,
      "usage: orlimbex-tool poll DIR DEVICE-NAME [--cycles N]\n"
      "  Loads DIR/Orlimbex.cfg and DIR/Orlimbex.edd and runs N polling cycles (default 1) of\n"
      "  the named device as the driver's polling thread does, waiting its ReqwestInterval\n"
      "  between cycles. After each cycle it prints the device's terminal and every decoded\n"
      "  value as 'PREFIX DEVICE ADDRESS VALUE'. Replies end as DIR/Orlimbex.ini's reply_end\n"
      "  says, and a line set to return every request there ([port NAME] echo=1) has its\n"
      "  echoes taken back. Exit status 0 when the last cycle succeeded.\n");
}

// The terminal's CR LF lines as the shell shows lines.
std::string TerminalLines(const std::string& text) {
  // The terminal holds code page 1251 text, so it is converted to UTF-8 before the shell sees it.
  std::string lines = Utf8FromCp1251(text);
  std::string result;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A CR is dropped only when an LF follows it, so "a\r\nb" becomes "a\nb" and a lone CR is
    // kept.
    if (lines[i] == '\r' && i + 1 < lines.size() && lines[i + 1] == '\n') continue;
    result += lines[i];
  }
  return result;
}

}  // namespace

int RunPollCommand(const std::vector<std::string>& arguments) {
  std::vector<std::string> positional;
  int32_t cycles = 1;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--cycles") {
      // --cycles takes the next word and may stand anywhere among the positional words; a missing
      // word, a value ParseInteger refuses, or a count below 1 is misuse (exit 2).
      if (i + 1 >= arguments.size() || !ParseInteger(arguments[++i], cycles) || cycles < 1) {
        PrintUsage();
        return 2;
      }
    } else {
      positional.push_back(arguments[i]);
    }
  }
  if (positional.size() != 2) {
    PrintUsage();
    return 2;
  }

  TToolProject project(positional[0], kCommand);
  if (!project.Load()) return 1;
  // A polling thread works on copies of the configured devices, sharing one connection.
  TProjectDeviceList threadList(project.Factory, nullptr);
  threadList.AssignDevices(&project.List);
  // Replies end as the driver would end them with this project's settings file.
  const TPrivateProfile settings(ChangeFileExt(project.ListFileName, ".ini"));
  threadList.ReplyEnd =
      ReplyEndFromSetting(settings.ReadString(kReplyEndSection, kReplyEndKey, ""));
  const TLineSettingsTable lineSettings(settings);
  threadList.LineSettings = &lineSettings;
  // Device names are compared in code page 1251, so the UTF-8 argument is converted first; the
  // match is exact and the first match wins.
  const std::string name = Cp1251FromUtf8(positional[1]);
  TDevice* device = nullptr;
  for (int32_t i = 0; i < threadList.GetCount() && device == nullptr; ++i) {
    if (threadList.Device(i)->DeviceName == name) device = threadList.Device(i);
  }
  if (device == nullptr) {
    PrintText(stdout, "orlimbex-tool %s: no device named '%s' in '%s'; the devices are:\n",
              kCommand, positional[1].c_str(), Utf8FromPathText(project.ListFileName).c_str());
    for (int32_t i = 0; i < threadList.GetCount(); ++i) {
      PrintText(stdout, "  %s\n", QuoteForTerminal(threadList.Device(i)->DeviceName).c_str());
    }
    return 1;
  }
  if (threadList.ReplyEnd == TReplyEnd::Frame) {
    PrintText(stdout, "note: replies end at their CR LF (reply_end=frame in the settings file)\n");
  }
  if (lineSettings.For(*device->Properties).Echo) {
    PrintText(stdout, "note: the line %s returns every request (echo=1 in the settings file)\n",
              Utf8FromCp1251(LineName(*device->Properties)).c_str());
  }
  // The device is polled all the same; the note only warns that the driver would skip it.
  if (!device->Enabled) {
    PrintText(stdout, "note: the device is disabled (Enabled); the driver would not poll it\n");
  }

  bool ok = false;
  TReceiveVariables values;
  for (int32_t cycle = 1; cycle <= cycles; ++cycle) {
    // start is taken before the read, so the interval includes the poll itself: with
    // ReqwestInterval 1000 and a 300 ms cycle, the sleep is 700 ms.
    const uint64_t start = GetTickCount64();
    values.FreeAll();
    ok = device->ReadDeviceData(threadList, values);
    PrintText(stdout, "cycle %d: %s\n%s\n", cycle, ok ? "ok" : "failed",
              TerminalLines(device->RequestTerminal->GetText()).c_str());
    for (int32_t i = 0; i < values.GetCount(); ++i) {
      const TReceiveRecord* value = values.Item(i);
      PrintText(stdout, "%s %d %d %s\n", Utf8FromCp1251(value->Domain).c_str(), value->Device,
                value->Address, FormatGeneral15(value->Value).c_str());
    }
    // This cycle's reports print after its values and are cleared, so the next cycle shows only
    // its own.
    project.Errors.PrintReports();
    project.Errors.Reports.clear();
    std::fflush(stdout);
    if (cycle == cycles) break;
    // A negative interval counts as zero; when the cycle outlasted the interval, due is not past
    // now and the next cycle starts at once.
    const uint64_t due = start + static_cast<uint64_t>(std::max(device->ReqwestInterval, 0));
    const uint64_t now = GetTickCount64();
    if (due > now) std::this_thread::sleep_for(std::chrono::milliseconds(due - now));
  }
  // Only the last cycle decides the exit status: a failed cycle followed by a successful one gives
  // 0.
  return ok ? 0 : 1;
}

}  // namespace orlimbex
