/*
 * Turns a TKernelSegment snapshot into UTF-8 text in two shapes. RenderTable builds a full,
 * column-aligned picture: segment header, driver registration, command block, every tag, the
 * dynamic variables and the newest errors. RenderLogBlock builds a compact block and moves a
 * caller-held error cursor, so each call prints only the errors added since the previous call.
 * Names, addresses and messages arrive in CP1251 and are converted before widths are measured,
 * because padding counts UTF-8 display columns rather than bytes. RenderError formats one error
 * line and both renders use it.
 */
#include "tools/kernelsim/LiveView.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/Cp1251.h"
#include "base/DateTime.h"
#include "base/NumberFormat.h"
#include "kernel/SharedLayout.h"
#include "platform/Clock.h"
#include "platform/WindowHandle.h"

namespace orlimbex {

namespace {

// Characters on screen of a UTF-8 text: continuation bytes take no column.
std::size_t DisplayWidth(const std::string& text) {
  // Counts every byte that is not a 10xxxxxx continuation byte, so each UTF-8 character counts
  // once: "Тег" is 6 bytes but 3 columns. Any character, wide or combining, counts as exactly one
  // column.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Text as wide as the column or wider comes back uncut, so an overlong cell pushes the rest of its
// row out of line instead of being truncated. For example, "ab" padded to 4 becomes "ab  ".
std::string Pad(const std::string& text, std::size_t width) {
  const std::size_t shown = DisplayWidth(text);
  return shown >= width ? text : text + std::string(width - shown, ' ');
}

// A time of exactly 0 days prints as "-" and is never passed to FormatDateTime.
std::string FormatTime(double days) {
  return days == 0 ? "-" : FormatDateTime(days);
}

// Seven significant digits in general format. RenderTable uses this same call both to measure the
// value column and to print it, so the two agree.
std::string FormatValue(float value) {
  return FormatGeneral(value, 7);
}

std::string DescribeDriver(const TServerEntry& driver) {
  // Only when both the process id and the window handle are zero is the driver reported as
  // unregistered. Otherwise IsWindow checks, at render time, whether the handle still names a
  // window.
  if (driver.ProcessId == 0 && driver.WindowHandle == 0) return "driver: not registered";
  return "driver: process " + std::to_string(driver.ProcessId) + ", window " +
         std::to_string(driver.WindowHandle) +
         (IsWindow(driver.WindowHandle) ? " (alive)" : " (gone)") + ", heartbeat " +
         std::to_string(driver.Counter) + ", run flag " + std::to_string(driver.RunFlag);
}

}  // namespace

std::string RenderError(const TKernelError& error) {
  char code[16];
  // Right-aligns the code in six characters: -8 becomes "    -8". The 16-byte buffer holds any
  // int.
  std::snprintf(code, sizeof code, "%6d", static_cast<int>(error.Code));
  return std::string(code) + "  " + Pad(FormatTime(error.Time), 19) + "  " +
         Utf8FromCp1251(error.Message);
}

std::string RenderTable(const TKernelSegment& segment, int newestErrors) {
  // The count is read once, so the header's tag count and the number of rows printed agree.
  const int32_t count = segment.VariableCount();
  std::string out = segment.ObjectName() + ": " + std::to_string(segment.Size()) + " bytes, " +
                    std::to_string(count) + " tags; \"" + Utf8FromCp1251(segment.InfoText()) +
                    "\", state " + std::to_string(segment.InfoState()) + ", kernel window " +
                    std::to_string(segment.KernelWindow()) + "\n";
  out += DescribeDriver(segment.ServerEntry(0)) + "\n";
  out += "command block: " + DescribeCommandState(segment.CommandState()) + "\n\n";

  std::vector<TKernelVariable> variables;
  variables.reserve(static_cast<std::size_t>(count));
  // The starting widths 4, 7 and 5 are the lengths of "name", "address" and "value", so a header
  // label never overflows its column, even with no tags.
  std::size_t nameWidth = 4, addressWidth = 7, valueWidth = 5;
  // The first pass converts and measures every tag and the second pass prints them, so every row
  // is padded to the widest cell in its column.
  for (int32_t i = 0; i < count; ++i) {
    TKernelVariable variable = segment.Variable(i);
    variable.Name = Utf8FromCp1251(variable.Name);
    variable.AddressText = Utf8FromCp1251(variable.AddressText);
    nameWidth = std::max(nameWidth, DisplayWidth(variable.Name));
    addressWidth = std::max(addressWidth, DisplayWidth(variable.AddressText));
    // The value width is taken in bytes with size(), not with DisplayWidth.
    valueWidth = std::max(valueWidth, FormatValue(variable.Value).size());
    variables.push_back(std::move(variable));
  }
  out += Pad("name", nameWidth) + "  " + Pad("address", addressWidth) + "  " +
         Pad("value", valueWidth) + "  time\n";
  for (const TKernelVariable& variable : variables) {
    out += Pad(variable.Name, nameWidth) + "  " + Pad(variable.AddressText, addressWidth) + "  " +
           Pad(FormatValue(variable.Value), valueWidth) + "  " + FormatTime(variable.Time) + "\n";
  }

  const std::vector<TKernelDynamicVariable> dynamic = segment.DynamicVariables();
  if (!dynamic.empty()) out += "\ndynamic variables (link and command states):\n";
  for (const TKernelDynamicVariable& variable : dynamic) {
    out += "  " + Utf8FromCp1251(variable.Name) + " = " + std::to_string(variable.Value) + "  " +
           FormatTime(variable.Time) + "\n";
  }

  const int32_t errorCount = segment.ErrorCount();
  out += "\nerror list: " + std::to_string(errorCount) + " entries, sequence " +
         std::to_string(segment.ErrorSequence()) + "\n";
  // The start index is errorCount minus newestErrors: with 50 entries and newestErrors 10, Errors
  // is asked for the entries from index 40 on.
  for (const TKernelError& error : segment.Errors(errorCount - newestErrors))
    out += RenderError(error) + "\n";
  return out;
}

std::string RenderLogBlock(const TKernelSegment& segment, int32_t& errorsShown) {
  // The count is read once here, and the cursor is set to this same value at the end, so errors
  // added while the block is built wait for the next call.
  const int32_t errorCount = segment.ErrorCount();
  // The kernel may empty the list; start over from its first entry then.
  if (errorCount < errorsShown) errorsShown = 0;
  std::string out = "--- " + FormatDateTime(NowAsDays()) + "  " +
                    DescribeDriver(segment.ServerEntry(0)) + "; command block " +
                    DescribeCommandState(segment.CommandState()) + "; " +
                    std::to_string(errorCount) + " errors\n";
  std::vector<TKernelVariable> variables;
  // Starts at 0 rather than at a label's length, because this block has no header row to fit.
  std::size_t nameWidth = 0;
  for (int32_t i = 0; i < segment.VariableCount(); ++i) {
    variables.push_back(segment.Variable(i));
    // Only the name is converted here; the address is not printed in the log block.
    variables.back().Name = Utf8FromCp1251(variables.back().Name);
    nameWidth = std::max(nameWidth, DisplayWidth(variables.back().Name));
  }
  for (const TKernelVariable& variable : variables) {
    out += "  " + Pad(variable.Name, nameWidth) + " = " + FormatValue(variable.Value) + "  " +
           FormatTime(variable.Time) + "\n";
  }
  for (const TKernelDynamicVariable& variable : segment.DynamicVariables()) {
    out += "  " + Utf8FromCp1251(variable.Name) + " = " + std::to_string(variable.Value) +
           "  (dynamic)\n";
  }
  // The cursor picks up where the previous call stopped: the first call, with errorsShown 0,
  // prints the whole list. Because RenderError right-aligns the code, a line reads like "  error
  // -8 …".
  for (const TKernelError& error : segment.Errors(errorsShown))
    out += "  error" + RenderError(error) + "\n";
  // With 12 errors and a cursor of 9, entries 9 to 11 are printed and the cursor becomes 12.
  errorsShown = errorCount;
  return out;
}

}  // namespace orlimbex
