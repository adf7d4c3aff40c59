// kernelsim: plays the SCADA kernel for the driver. `run` creates the shared memory and the tag
// database for a tag list and shows them live; the other commands act once on a running one,
// so that scripts and tests can drive the driver the way the kernel would.
#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/Cp1251.h"
#include "base/NumberFormat.h"
#include "base/Text.h"
#include "kernel/SharedLayout.h"
#include "kernel/TagAddress.h"
#include "platform/Clock.h"
#include "platform/ConsoleText.h"
#include "platform/FilePath.h"
#include "platform/Process.h"
#include "platform/TerminationSignal.h"
#include "platform/WindowHandle.h"
#include "tools/kernelside/KernelSegment.h"
#include "tools/kernelside/TagDatabase.h"
#include "tools/kernelside/TagList.h"
#include "tools/kernelsim/LiveView.h"

namespace orlimbex {
namespace {

// Information text used when --info is not given; RunKernel converts it to code page 1251 like a
// given one.
constexpr const char* kDriverDisplayName = "Драйвер Modicon MODBUS-ASCII";
// Refresh every second, watch for ending signals at least every 100 ms, and show the 10 newest
// errors on a terminal.
constexpr int kNewestErrorsShown = 10;
constexpr int kRefreshMs = 1000;
constexpr int kSignalCheckMs = 100;

// Name and TagDatabase start with the defaults the usage text names; Info is optional so that an
// empty --info differs from none.
struct TOptions {
  std::string Command;
  std::vector<std::string> Arguments;
  std::string TagsFile;
  std::string Name = "Orlimbex.dat";
  std::string TagDatabase = "Zentrivo.tags";
  std::optional<std::string> Info;
  std::string Group;  // besides this user, who may open what `run` creates
  // Used only by write.
  int32_t TimeoutMs = 10000;
};

void PrintUsage(FILE* out) {
  WriteText(
      out,
      "usage: kernelsim COMMAND [ARGUMENTS] [--name NAME] [--tagdb NAME]\n"
      "commands:\n"
      "  run --tags FILE [--info TEXT]   create the kernel's memory and tag database for the\n"
      "      [--group GROUP]             tags of FILE and show them live until Ctrl-C; only this\n"
      "                                  user may open them, and GROUP's members when given\n"
      "                                  (the driver takes them only from its own user or root)\n"
      "  show                            print the tags, the driver's registration and errors\n"
      "  write TAG VALUE [--timeout MS]  post a command for TAG and wait until it is done\n"
      "  tagdb TAG VALUE                 set a value in the tag database (block tags)\n"
      "  stop                            clear the driver's run flag\n"
      "  errors                          print the error list\n"
      "--name defaults to Orlimbex.dat, --tagdb to Zentrivo.tags, --timeout to 10000.\n");
}

// Usage mistakes exit with 2 and print the usage; Fail is for failures of the work itself and
// exits with 1.
int Usage(const std::string& message) {
  PrintText(stderr, "kernelsim: %s\n", message.c_str());
  PrintUsage(stderr);
  return 2;
}

int Fail(const std::string& message) {
  PrintText(stderr, "kernelsim: %s\n", message.c_str());
  return 1;
}

// Options may stand anywhere after the command; everything else is an argument.
bool ParseOptions(const std::vector<std::string>& words, TOptions& options, std::string& error) {
  // words[1] is the command; main has already made sure there are at least two words.
  options.Command = words[1];
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Only words that start with "--" are options, so a negative value such as "-5" stays an
    // argument: "write P1 --timeout 500 -5" gives the arguments P1 and -5.
    if (word.rfind("--", 0) != 0) {
      options.Arguments.push_back(word);
      continue;
    }
    if (i + 1 >= words.size()) {
      error = word + " needs a value";
      return false;
    }
    // The value is taken whatever it looks like, so "--name --info" names the segment "--info".
    const std::string& value = words[++i];
    // An empty information text is a case worth trying; an empty name or file is a slip.
    if (value.empty() && word != "--info") {
      error = word + " needs a value";
      return false;
    }
    if (word == "--tags") {
      options.TagsFile = value;
    } else if (word == "--name") {
      options.Name = value;
    } else if (word == "--tagdb") {
      options.TagDatabase = value;
    } else if (word == "--info") {
      options.Info = value;
    } else if (word == "--group") {
      options.Group = value;
    } else if (word == "--timeout") {
      // Zero is allowed and makes write check the command state once.
      if (!ParseInteger(value, options.TimeoutMs) || options.TimeoutMs < 0) {
        error = "--timeout wants milliseconds, not '" + value + "'";
        return false;
      }
    } else {
      error = "unknown option " + word;
      return false;
    }
  }
  return true;
}

bool ParseFloatValue(const std::string& text, float& value) {
  double number = 0;
  // The text is trimmed before parsing, and magnitudes beyond float range are refused, e.g. 1e39.
  if (!ParseDouble(TrimText(text), number) || std::fabs(number) > FLT_MAX) return false;
  value = static_cast<float>(number);
  return true;
}

// On failure the answer is null and `error` names the object and suggests starting run.
std::unique_ptr<TKernelSegment> OpenSegment(const TOptions& options, std::string& error) {
  auto segment = TKernelSegment::Open(options.Name);
  if (!segment) {
    error = "no usable kernel memory " + SharedMemoryObjectName(options.Name) +
            " (missing, or too small for its tag count); is 'kernelsim run' going?";
  }
  return segment;
}

// ---- run -------------------------------------------------------------------------------------

void Show(const std::string& text) {
  WriteText(stdout, text);
  std::fflush(stdout);
}

// Checks the options and the tag list, refuses a name a live kernelsim still holds, sets up signal
// watching and the window, creates the tag database and then the segment, and refreshes until a
// signal ends the loop; the objects are then closed and removed.
int RunKernel(const TOptions& options) {
  if (options.TagsFile.empty()) return Usage("run needs --tags FILE");
  if (!options.Arguments.empty()) return Usage("run takes no arguments besides options");
  const std::string infoText = Cp1251FromUtf8(options.Info.value_or(kDriverDisplayName));
  // The limit is checked in code page 1251 bytes, after conversion.
  if (infoText.size() > 255) return Usage("--info is longer than 255 characters");
  if (!options.Group.empty() && !TSharedMemory::GroupExists(options.Group))
    return Usage("--group: no group '" + options.Group + "' on this system");

  std::vector<TTagDefinition> tags;
  std::string error;
  // An empty answer means the path cannot be given in the system's code page.
  const std::string tagsFile = PathTextFromUtf8(options.TagsFile);
  if (tagsFile.empty()) {
    return Fail("'" + options.TagsFile +
                "' has a character the system's code page lacks, and no short name to use instead");
  }
  if (!ReadTagList(tagsFile, tags, error)) return Fail(error);

  // An existing segment whose kernel window is gone is left over from an earlier run, and Create
  // below replaces it.
  if (auto running = TKernelSegment::Open(options.Name)) {
    if (IsWindow(running->KernelWindow())) {
      return Fail(running->ObjectName() + " belongs to a kernelsim that is running (window " +
                  std::to_string(running->KernelWindow()) + "); end it first");
    }
  }

  IgnoreBrokenPipes();  // a closed log pipe must not skip the clean-up
  // The ending signals arrive only here, between two refreshes, and never interrupt the
  // clean-up; they stay blocked to the end, since one still pending would otherwise kill the
  // process before it has removed its objects.
  TTerminationSignal termination;
  if (termination.NativeHandle() == kNoNativeHandle) return Fail("cannot watch for signals");
  TWindowEndpoint window;
  if (!window.Bound()) return Fail("cannot bind a window address");

  std::vector<std::string> names;
  names.reserve(tags.size());
  for (const TTagDefinition& tag : tags)
    names.push_back(tag.Name);
  const std::string tagDatabaseObject = SharedMemoryObjectName(options.TagDatabase);
  // Held to the end: a Windows name goes with the last handle on it.
  // A group this user is not in cannot be given the objects.
  const std::string forGroup =
      options.Group.empty() ? "" : " for group " + options.Group + " (is this user a member?)";
  // The database comes first; if the segment then fails, the database is removed so that no half
  // of the pair stays behind.
  auto tagDatabase = TTagDatabase::Create(options.TagDatabase, names, options.Group);
  if (!tagDatabase) return Fail("cannot create the tag database " + tagDatabaseObject + forGroup);
  auto segment =
      TKernelSegment::Create(options.Name, tags, infoText, window.Handle(), options.Group);
  if (!segment) {
    TTagDatabase::Remove(options.TagDatabase);
    return Fail("cannot create the kernel memory " + SharedMemoryObjectName(options.Name) +
                forGroup);
  }

  // On a terminal the whole table is redrawn each refresh; otherwise a log block is appended each
  // time, with errorsShown kept from one block to the next.
  const bool terminal = StandardOutputIsTerminal();
  Show("kernelsim: " + segment->ObjectName() + ", " + std::to_string(segment->Size()) + " bytes (" +
       std::to_string(layout::SegmentSize(0)) + " + " +
       std::to_string(layout::variables::kRecordSize) + " x " + std::to_string(tags.size()) +
       " tags); tag database " + tagDatabaseObject + "; kernel window " +
       std::to_string(window.Handle()) + "\n");

  int32_t errorsShown = 0;
  // Set to now, so the first refresh happens on the first pass.
  auto nextRefresh = std::chrono::steady_clock::now();
  bool ending = false;
  while (!ending) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextRefresh) {
      if (terminal) {
        Show("\x1b[H\x1b[2J" + RenderTable(*segment, kNewestErrorsShown) +
             "\nCtrl-C ends and removes " + segment->ObjectName() + " and " + tagDatabaseObject +
             "\n");
      } else {
        Show(RenderLogBlock(*segment, errorsShown));
      }
      nextRefresh = now + std::chrono::milliseconds(kRefreshMs);
    }
    // Short slices, so that an ending signal is seen soon whatever the window receives.
    const auto waitMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(nextRefresh - now).count() + 1;
    window.Wait(static_cast<int>(std::min<int64_t>(waitMs, kSignalCheckMs)));
    // The loop ends after the current pass, so the queue is still drained once more.
    if (termination.Take()) ending = true;
    // The kernel has no use for what the driver posts to it; drain the queue so that posting
    // never finds it full.
    uint32_t message = 0, wParam = 0, lParam = 0;
    while (window.Receive(message, wParam, lParam)) {
    }
  }

  // Both objects are closed before their names are removed.
  segment.reset();
  tagDatabase.reset();
  TKernelSegment::Remove(options.Name);
  TTagDatabase::Remove(options.TagDatabase);
  Show("kernelsim: ended; removed " + SharedMemoryObjectName(options.Name) + " and " +
       tagDatabaseObject + "\n");
  return 0;
}

// ---- one-shot commands -----------------------------------------------------------------------

int ShowOnce(const TOptions& options) {
  // Prints one table, the same one run shows on a terminal.
  if (!options.Arguments.empty()) return Usage("show takes no arguments");
  std::string error;
  const auto segment = OpenSegment(options, error);
  if (!segment) return Fail(error);
  Show(RenderTable(*segment, kNewestErrorsShown));
  return 0;
}

// Looks the tag up by name, turns its address text into the command's domain, device and
// addresses, posts the command, then polls every 5 ms until the state is done or the timeout
// passes.
int WriteTag(const TOptions& options) {
  if (options.Arguments.size() != 2) return Usage("write wants TAG VALUE");
  const std::string& tagName = options.Arguments[0];
  float value = 0;
  if (!ParseFloatValue(options.Arguments[1], value))
    return Usage("'" + options.Arguments[1] + "' is not a number");
  std::string error;
  const auto segment = OpenSegment(options, error);
  if (!segment) return Fail(error);
  // Names are stored in code page 1251, so the UTF-8 argument is converted before comparing.
  const int32_t index = segment->FindVariable(Cp1251FromUtf8(tagName));
  if (index < 0) return Fail("no tag '" + tagName + "' in " + segment->ObjectName());

  const TKernelVariable variable = segment->Variable(index);
  TKernelCommand command;
  command.TagId = variable.TagId;
  command.Value = value;
  if (!ParseTagAddress(variable.AddressText, command.Domain, command.Device, command.StringAddress,
                       command.Address)) {
    return Fail("the address text '" + Utf8FromCp1251(variable.AddressText) + "' of '" + tagName +
                "' names no device");
  }
  segment->PostCommand(command);
  Show("posted " + tagName + " = " + FormatGeneral(value, 7) + " for " +
       Utf8FromCp1251(command.Domain) + " device " + std::to_string(command.Device) + " address " +
       std::to_string(command.Address) +
       (command.StringAddress.empty() ? "" : " \"" + Utf8FromCp1251(command.StringAddress) + "\"") +
       "\n");

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(options.TimeoutMs);
  uint8_t state = segment->CommandState();
  // With a timeout of 0 the state read just after posting is the only one taken.
  while (state != layout::commands::kDone && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state = segment->CommandState();
  }
  Show(DescribeCommandState(state) + "\n");
  // Any state other than done at the deadline, such as one still taken, exits with 1.
  return state == layout::commands::kDone ? 0 : 1;
}

int SetTagDatabaseValue(const TOptions& options) {
  if (options.Arguments.size() != 2) return Usage("tagdb wants TAG VALUE");
  const std::string& tagName = options.Arguments[0];
  // The tag database holds doubles, so the value is parsed as a double without the float range
  // check used by write.
  double value = 0;
  if (!ParseDouble(TrimText(options.Arguments[1]), value))
    return Usage("'" + options.Arguments[1] + "' is not a number");
  const auto database = TTagDatabase::Open(options.TagDatabase);
  if (!database)
    return Fail("no usable tag database " + SharedMemoryObjectName(options.TagDatabase));
  const int64_t index = database->Find(Cp1251FromUtf8(tagName));
  if (index < 0) return Fail("no tag '" + tagName + "' in the tag database");
  database->SetValue(static_cast<uint32_t>(index), value);
  // The name is shown as the database stores it, which may differ in letter case from the one
  // typed.
  Show(Utf8FromCp1251(database->TagName(static_cast<uint32_t>(index))) + " = " +
       FormatGeneral15(value) + " in the tag database\n");
  return 0;
}

// Acts on server entry 0 only, and clears the flag even when no driver is registered there.
int StopDriver(const TOptions& options) {
  if (!options.Arguments.empty()) return Usage("stop takes no arguments");
  std::string error;
  const auto segment = OpenSegment(options, error);
  if (!segment) return Fail(error);
  segment->SetRunFlag(0, 0);
  // A process id of 0 is taken to mean that no driver is registered.
  const uint32_t driver = segment->ServerEntry(0).ProcessId;
  Show("run flag cleared" +
       (driver != 0 ? " for driver process " + std::to_string(driver) : " (no driver registered)") +
       "\n");
  return 0;
}

int PrintErrors(const TOptions& options) {
  if (!options.Arguments.empty()) return Usage("errors takes no arguments");
  std::string error;
  const auto segment = OpenSegment(options, error);
  if (!segment) return Fail(error);
  // The count is the clamped one, and Errors reads from the first entry.
  std::string out = std::to_string(segment->ErrorCount()) + " entries, sequence " +
                    std::to_string(segment->ErrorSequence()) + "\n";
  for (const TKernelError& entry : segment->Errors())
    out += RenderError(entry) + "\n";
  Show(out);
  return 0;
}

}  // namespace
}  // namespace orlimbex

int main(int argc, char** argv) {
  using namespace orlimbex;
  // Tag names and paths arrive as UTF-8, as they do on Linux, whatever the system's code page.
  const std::vector<std::string> words = ProgramArguments(argc, argv);
  // Without a command only the usage is printed, with exit code 2.
  if (words.size() < 2) {
    PrintUsage(stderr);
    return 2;
  }
  TOptions options;
  std::string error;
  if (!ParseOptions(words, options, error)) return Usage(error);
  if (options.Command == "run") return RunKernel(options);
  if (options.Command == "show") return ShowOnce(options);
  if (options.Command == "write") return WriteTag(options);
  if (options.Command == "tagdb") return SetTagDatabaseValue(options);
  if (options.Command == "stop") return StopDriver(options);
  if (options.Command == "errors") return PrintErrors(options);
  // "--help" and "-h" arrive here as commands because ParseOptions takes words[1] as the command
  // whatever it looks like.
  if (options.Command == "help" || options.Command == "--help" || options.Command == "-h") {
    PrintUsage(stdout);
    return 0;
  }
  return Usage("unknown command '" + options.Command + "'");
}
