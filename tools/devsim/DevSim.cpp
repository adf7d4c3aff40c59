// devsim: Modbus-ASCII field devices without hardware, for the demo, the tests and integrators.
// Serves the bare ASCII frame over TCP and over a pseudo-terminal, from per-device tables, and
// misbehaves on request so that the driver's error paths can be exercised.
#include <signal.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/devsim/DeviceSet.h"
#include "tools/devsim/EventLoop.h"
#include "tools/devsim/FaultPlan.h"
#include "tools/devsim/PseudoTerminal.h"
#include "tools/devsim/RegisterMap.h"

namespace orlimbex {
namespace {

// Set from the signal handler and read by the event loop to end its run; sig_atomic_t keeps a
// write from a handler well defined.
volatile sig_atomic_t gStopRequested = 0;

void RequestStop(int) {
  gStopRequested = 1;
}

// Printed only for --help or -h, to stdout, and main exits 0 after it; option errors only point
// here.
void PrintUsage(FILE* out) {
  std::fputs(
      "usage: devsim [--tcp HOST:PORT]... [--pty PATH]... [--dump] [--baud B] [--stats]\n"
      "              [--echo] [DEVICE OPTIONS]\n"
      "              [--unit N [DEVICE OPTIONS]]...\n"
      "Plays Modbus-ASCII field devices: ':' address function data LRC CR LF, over TCP\n"
      "without any MBAP header, and over a pseudo-terminal for a serial port.\n"
      "  --tcp HOST:PORT   listen there (port 0: any free port); several clients at once\n"
      "  --pty PATH        create a pseudo-terminal and link its device side at PATH (an\n"
      "                    existing symbolic link is replaced, another file never)\n"
      "  --dump            print every accepted write:\n"
      "                    write unit U function F address A values V1 V2 ...\n"
      "  --baud B          behave like a serial line of B baud (10 bits a character) on\n"
      "                    every port and connection: a request counts as received once\n"
      "                    its characters would have crossed the line, and replies go\n"
      "                    out at B/10 characters per second (50-4000000; default: none)\n"
      "  --echo            every port and connection returns each byte it receives at once,\n"
      "                    as a 2-wire RS-485 line does: a request comes back unchanged\n"
      "                    (CR LF included) before any answer, whether or not a device\n"
      "                    answers it, even for another address or with a bad LRC; paced\n"
      "                    with --baud, never held back by --delay\n"
      "  --stats           print every second: stats requests R answered A (totals since\n"
      "                    the start: frames for one of the devices, and those answered)\n"
      "  --unit N          answer address N (0-255, 0 being no broadcast here; default 1\n"
      "                    alone); the device options after it are that device's own,\n"
      "                    those before any --unit apply to every device; naming a unit\n"
      "                    again picks it again\n"
      "device options:\n"
      "  --set KIND:ADDRESS=VALUE  preset a value; KIND coil, discrete, input or holding;\n"
      "                    numbers decimal or 0x hexadecimal\n"
      "  --ramp KIND:ADDRESS=STEP  every second add STEP (may be negative) to a register,\n"
      "                    wrapping at 16 bits; KIND input or holding; starts from the\n"
      "                    --set value or 0, and writes to the register move it as usual\n"
      "  --delay MS        answer MS milliseconds late\n"
      "  --split MS        send the reply in two halves, MS milliseconds apart\n"
      "  --silent          carry requests out but never answer\n"
      "  --bad-lrc         answer with a wrong LRC\n"
      "  --wrong-address   answer with the next address up\n"
      "  --exception CODE  refuse every request with exception CODE (1-255), changing nothing\n"
      "  --wrong-function F  answer with function code F (0-255) in place of the request's,\n"
      "                    exceptions included; the rest of the reply as it should be\n"
      "  --byte-count N    a read reply (functions 1-4) announces N (0-255) data bytes,\n"
      "                    whatever it carries\n"
      "  --data-bytes N    a read reply carries only the first N (0-255) of its data bytes,\n"
      "                    its count saying so unless --byte-count says otherwise\n"
      "                    (writes are answered as usual under both)\n"
      "  --fault-count K   the device's faults hold for its next K requests only\n"
      "Functions 1, 2, 3, 4, 5, 6, 15 and 16 over 65536 coils, discrete inputs, input and\n"
      "holding registers per device, zero at start. Exceptions: 1 unknown function; 2 a range\n"
      "past 65535; 3 a quantity outside 1-2000 bits / 1-125 registers (reads), 1-1968 bits /\n"
      "1-123 registers (writes), a malformed body or a coil value other than FF00/0000.\n"
      "Frames with a bad LRC, unreadable ones, lines over 1024 characters and frames for\n"
      "other addresses get no answer, as on a real line.\n"
      "Prints one line per listener at start ('listening on 127.0.0.1:40123',\n"
      "'pty PATH -> /dev/pts/N'), then only --dump and --stats lines. Ends on SIGTERM or\n"
      "SIGINT.\n",
      out);
}

// One --set value; ParsePreset allows only 0 or 1 in Value for coil and discrete.
struct TPreset {
  TTableKind Kind = TTableKind::Holding;
  uint16_t Address = 0;
  uint16_t Value = 0;
};

// Everything given for one device: the options before any --unit, or those after one --unit N.
// Address defaults to 1 for the single device made when no --unit is given.
struct TDeviceOptions {
  uint8_t Address = 1;
  TFaultPlan Faults;
  std::vector<TPreset> Presets;
  std::vector<TRamp> Ramps;
};

struct TOptions {
  std::vector<std::string> TcpAddresses;
  std::vector<std::string> PtyPaths;
  TEventLoop::TSettings Loop;  // --dump, --baud, --stats, --echo
  TDeviceOptions Everyone;     // options before any --unit
  // One entry per distinct --unit address, in the order each was first named; never empty after
  // ParseOptions succeeds.
  std::vector<TDeviceOptions> Devices;
};

// A decimal or 0x-hexadecimal number from 0 to `limit`.
bool ParseNumber(std::string_view text, int64_t limit, int64_t& value) {
  // A "0x" prefix switches to base 16 only when digits follow it, so "0x" alone stays in base 10,
  // stops at 'x' and fails the end check.
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  // from_chars accepts a leading '-', which the value >= 0 test then rejects; "0x1F" gives 31,
  // while "12a" fails because end stops before 'a'.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && value >= 0 &&
         value <= limit;
}

// Cuts "KIND:ADDRESS=REST" into its table, its address and REST.
bool ParseTableAddress(std::string_view text, TTableKind& kind, uint16_t& address,
                       std::string_view& rest) {
  // Splits at the first ':' and the first '='; "holding:0x10=5" gives Holding, address 16 and rest
  // "5", while "holding=5:1" fails because '=' comes first.
  const std::size_t colon = text.find(':');
  const std::size_t equals = text.find('=');
  if (colon == std::string_view::npos || equals == std::string_view::npos || equals < colon) {
    return false;
  }
  const std::string_view name = text.substr(0, colon);
  if (name == "coil") {
    kind = TTableKind::Coil;
  } else if (name == "discrete") {
    kind = TTableKind::Discrete;
  } else if (name == "input") {
    kind = TTableKind::Input;
  } else if (name == "holding") {
    kind = TTableKind::Holding;
  } else {
    return false;
  }
  int64_t number = 0;
  // An empty or out-of-range address, such as "coil:70000=1", fails here.
  if (!ParseNumber(text.substr(colon + 1, equals - colon - 1), 65535, number)) return false;
  address = static_cast<uint16_t>(number);
  rest = text.substr(equals + 1);
  return true;
}

bool ParsePreset(std::string_view text, TPreset& preset) {
  std::string_view valueText;
  if (!ParseTableAddress(text, preset.Kind, preset.Address, valueText)) return false;
  const bool bit = preset.Kind == TTableKind::Coil || preset.Kind == TTableKind::Discrete;
  int64_t value = 0;
  // Bit tables accept only 0 or 1, and registers accept the full 16 bits.
  if (!ParseNumber(valueText, bit ? 1 : 65535, value)) return false;
  preset.Value = static_cast<uint16_t>(value);
  return true;
}

// Registers only; the step may be negative and is kept modulo 65536.
bool ParseRamp(std::string_view text, TRamp& ramp) {
  std::string_view stepText;
  if (!ParseTableAddress(text, ramp.Kind, ramp.Address, stepText)) return false;
  if (ramp.Kind != TTableKind::Input && ramp.Kind != TTableKind::Holding) return false;
  // The sign is removed before ParseNumber, which rejects negatives, so "-1" parses as 1 with down
  // set; a second sign, as in "--1", still fails.
  const bool down = !stepText.empty() && stepText[0] == '-';
  if (down) stepText.remove_prefix(1);
  int64_t step = 0;
  if (!ParseNumber(stepText, 65535, step)) return false;
  // Negating in 64 bits and then truncating wraps: -1 becomes 65535, and adding 65535 modulo 65536
  // lowers the register by one per step.
  ramp.Step = static_cast<uint16_t>(down ? -step : step);
  return true;
}

// The device options that take a number: its range and the fault it sets.
struct TNumericFault {
  std::string_view Option;
  int64_t Low = 0;
  int64_t High = 0;
  // A plain function pointer, so capture-free lambdas can fill the constexpr table below.
  void (*Apply)(TFaultPlan& faults, int64_t value) = nullptr;
};

// 3600000 ms, one hour, caps both --delay and --split.
constexpr int64_t kMaxDelayMs = 3600000;

// Each entry is found by its exact option name; the parsed value is checked against Low and High
// before Apply runs on the current device's faults.
constexpr TNumericFault kNumericFaults[] = {
    {"--delay", 0, kMaxDelayMs, [](TFaultPlan& faults, int64_t ms) { faults.DelayMs = ms; }},
    {"--split", 0, kMaxDelayMs, [](TFaultPlan& faults, int64_t ms) { faults.SplitMs = ms; }},
    {"--exception", 1, UINT8_MAX,
     [](TFaultPlan& faults, int64_t code) { faults.ExceptionCode = static_cast<uint8_t>(code); }},
    {"--wrong-function", 0, UINT8_MAX,
     [](TFaultPlan& faults, int64_t code) { faults.WrongFunction = static_cast<uint8_t>(code); }},
    {"--byte-count", 0, UINT8_MAX,
     [](TFaultPlan& faults, int64_t count) { faults.ByteCount = static_cast<uint8_t>(count); }},
    {"--data-bytes", 0, UINT8_MAX,
     [](TFaultPlan& faults, int64_t count) { faults.DataBytes = static_cast<uint8_t>(count); }},
    {"--fault-count", 0, INT32_MAX,
     [](TFaultPlan& faults, int64_t count) { faults.Remaining = count; }},
};

// Linear search over the table; nullptr means the word is not a numeric device option, and the
// other checks in ParseOptions take over.
const TNumericFault* FindNumericFault(std::string_view option) {
  for (const TNumericFault& fault : kNumericFaults) {
    if (fault.Option == option) return &fault;
  }
  return nullptr;
}

// The device picked by "--unit N": the one named before, or a new one starting from what was
// said for every device, its own options to come on top.
TDeviceOptions& PickUnit(TOptions& options, uint8_t address) {
  // A repeated --unit returns the existing entry, so its later options add to what was given for
  // it before.
  for (TDeviceOptions& device : options.Devices) {
    if (device.Address == address) return device;
  }
  // Copies the faults given before the first --unit; those cannot change afterwards, because
  // current never points back to Everyone.
  TDeviceOptions device = options.Everyone;
  device.Address = address;
  // Run applies Everyone's presets and ramps to every device on its own, so keeping the copies
  // would apply them twice and double a ramp's step.
  device.Presets.clear();
  device.Ramps.clear();
  options.Devices.push_back(std::move(device));
  // push_back may reallocate Devices, so this reference holds only until the next new unit;
  // ParseOptions replaces its pointer on each --unit.
  return options.Devices.back();
}

bool ParseOptions(int argc, char** argv, TOptions& options, std::string& error) {
  // Device options go to Everyone until the first --unit, then to the device picked last.
  TDeviceOptions* current = &options.Everyone;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    const TNumericFault* numericFault = FindNumericFault(word);
    const bool takesValue = numericFault != nullptr || word == "--tcp" || word == "--pty" ||
                            word == "--unit" || word == "--set" || word == "--ramp" ||
                            word == "--baud";
    // The value is the next word, whatever it looks like, so "--pty --dump" takes "--dump" as the
    // path.
    if (takesValue && i + 1 >= argc) {
      error = std::string(word) + " needs a value";
      return false;
    }
    // Flags get an empty value, which is never read for them.
    const std::string_view value = takesValue ? argv[++i] : "";
    int64_t number = 0;
    // Checks value against low..high, leaves the result in number and writes the error text on
    // failure; "--baud 10" gives "expected a number from 50 to 4000000".
    const auto numberIn = [&](int64_t low, int64_t high) {
      if (ParseNumber(value, high, number) && number >= low) return true;
      error = std::string(word) + ": expected a number from " + std::to_string(low) + " to " +
              std::to_string(high) + ", got \"" + std::string(value) + "\"";
      return false;
    };
    if (numericFault != nullptr) {
      if (!numberIn(numericFault->Low, numericFault->High)) return false;
      numericFault->Apply(current->Faults, number);
    } else if (word == "--tcp") {
      options.TcpAddresses.emplace_back(value);
    } else if (word == "--pty") {
      options.PtyPaths.emplace_back(value);
    } else if (word == "--dump") {
      options.Loop.Dump = true;
    } else if (word == "--baud") {
      if (!numberIn(50, 4000000)) return false;
      options.Loop.Baud = static_cast<uint32_t>(number);
    } else if (word == "--stats") {
      options.Loop.Stats = true;
    } else if (word == "--echo") {
      options.Loop.Echo = true;
    } else if (word == "--unit") {
      if (!numberIn(0, UINT8_MAX)) return false;
      // Address 0 is accepted like any other unit.
      current = &PickUnit(options, static_cast<uint8_t>(number));
    } else if (word == "--set") {
      TPreset preset;
      if (!ParsePreset(value, preset)) {
        error =
            "--set: expected KIND:ADDRESS=VALUE (KIND coil, discrete, input or holding), got \"" +
            std::string(value) + "\"";
        return false;
      }
      // Presets and ramps only pile up; for the same address a later --set wins, since Run applies
      // them in order.
      current->Presets.push_back(preset);
    } else if (word == "--ramp") {
      TRamp ramp;
      if (!ParseRamp(value, ramp)) {
        error =
            "--ramp: expected KIND:ADDRESS=STEP (KIND input or holding, STEP from -65535 to "
            "65535), got \"" +
            std::string(value) + "\"";
        return false;
      }
      current->Ramps.push_back(ramp);
    } else if (word == "--silent") {
      current->Faults.Silent = true;
    } else if (word == "--bad-lrc") {
      current->Faults.BadLrc = true;
    } else if (word == "--wrong-address") {
      current->Faults.WrongAddress = true;
    } else {
      error = "unknown option \"" + std::string(word) + "\"";
      return false;
    }
  }
  // Checked after the loop, so --tcp or --pty may appear anywhere on the command line.
  if (options.TcpAddresses.empty() && options.PtyPaths.empty()) {
    error = "nothing to serve: give --tcp or --pty";
    return false;
  }
  // With no --unit, the single device takes Everyone's address, 1, and its faults; presets and
  // ramps are cleared for the same reason as in PickUnit.
  if (options.Devices.empty()) {
    options.Devices.push_back(options.Everyone);
    options.Devices.back().Presets.clear();
    options.Devices.back().Ramps.clear();
  }
  return true;
}

// Flushed at once, so a process reading devsim through a pipe sees each line as soon as it is
// printed.
void PrintLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int Run(const TOptions& options, const sigset_t& waitMask) {
  TDeviceSet devices;
  for (const TDeviceOptions& settings : options.Devices) {
    TSimulatedDevice& device = devices.Add(settings.Address, settings.Faults);
    // Shared presets go first, so a device's own --set for the same address overrides them.
    for (const std::vector<TPreset>* presets : {&options.Everyone.Presets, &settings.Presets}) {
      for (const TPreset& preset : *presets)
        device.Map.Set(preset.Kind, preset.Address, preset.Value);
    }
    for (const std::vector<TRamp>* ramps : {&options.Everyone.Ramps, &settings.Ramps}) {
      for (const TRamp& ramp : *ramps)
        device.Map.AddRamp(ramp);
    }
  }

  // The loop is handed PrintLine for its own output, so all of its stdout lines are flushed the
  // same way.
  TEventLoop loop(devices, options.Loop, PrintLine);
  std::string error;
  std::vector<std::string> lines;
  for (const std::string& address : options.TcpAddresses) {
    std::string bound;
    // A failure ends the run with exit status 1 before any line is printed; bound holds the text
    // that follows "listening on".
    if (!loop.ListenTcp(address, bound, error)) {
      std::fprintf(stderr, "devsim: %s\n", error.c_str());
      return 1;
    }
    lines.push_back("listening on " + bound);
  }
  // Held by unique_ptr in a vector that outlives the loop run, so each terminal, and the master
  // descriptor passed to AddPort, stays open until Run returns.
  std::vector<std::unique_ptr<TPseudoTerminal>> terminals;
  for (const std::string& path : options.PtyPaths) {
    terminals.push_back(std::make_unique<TPseudoTerminal>());
    if (!terminals.back()->Open(path, error)) {
      std::fprintf(stderr, "devsim: %s\n", error.c_str());
      return 1;
    }
    loop.AddPort(terminals.back()->MasterFd());
    lines.push_back("pty " + path + " -> " + terminals.back()->DevicePath());
  }
  // Only once everything is up, so a reader of the first line can rely on all of them.
  for (const std::string& line : lines)
    PrintLine(line);
  // Returns once a stop signal has set gStopRequested, given the signal setup in main.
  loop.Run(gStopRequested, waitMask);
  return 0;
}

}  // namespace
}  // namespace orlimbex

// Exit status: 0 after --help or a normal stop, 2 for bad options, 1 when a listener cannot be set
// up.
int main(int argc, char** argv) {
  using namespace orlimbex;
  // --help is looked for before parsing, so it works anywhere on the line, even next to an invalid
  // option or in the place of an option's value.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      PrintUsage(stdout);
      return 0;
    }
  }
  TOptions options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "devsim: %s (see devsim --help)\n", error.c_str());
    return 2;
  }

  // Stop signals stay blocked except inside the loop's wait, so one arriving at any moment
  // ends the loop cleanly and the pseudo-terminal links are removed on the way out.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP})
    sigaddset(&stopSignals, signal);
  sigset_t waitMask;
  // Blocks the three stop signals and saves the previous mask in waitMask.
  sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // waitMask becomes the previous mask minus the stop signals, so they are unblocked only while
    // the loop waits with it.
    sigdelset(&waitMask, signal);
    // Value-initialised, so no SA_ flags are set.
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigaction(signal, &action, nullptr);
  }
  signal(SIGPIPE, SIG_IGN);  // a client gone mid-reply is an error return, not a death
  return Run(options, waitMask);
}
