/*
 * Builds, copies, saves and loads a list's device records, and picks connections and pending
 * kernel commands for them. The factory supplies every new device and the root element name. Its
 * two switches decide whether the remote-access attributes are read and whether command routing
 * looks at the target address. Loading empties the list, then parses one root element: its
 * attributes fill Header and each child becomes a numbered record. Saving writes Header and each
 * device's settings back in the same shape through a write-and-rename. NewConnection wraps the
 * virtual CreateConnection, which is filled in only by TProjectDeviceList.
 */
#include "engine/DeviceList.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <utility>
#include <vector>

#include "base/BoundedFile.h"
#include "base/Text.h"
#include "description/XMLDataItem.h"
#include "description/XMLReader.h"
#include "engine/DeviceFactory.h"
#include "kernel/IntercomInterface.h"
#include "kernel/SharedLayout.h"
#include "platform/Clock.h"
#include "platform/FilePath.h"
#include "transport/LineSettings.h"
#include "transport/QVTCPConnection.h"
#include "transport/RS232Connection.h"

namespace orlimbex {

namespace {

namespace fs = std::filesystem;

// The child indentation of the file; the device writes its own line at the deeper one.
constexpr const char* kDeviceOpenLine = "   <device>";
constexpr const char* kDeviceCloseLine = "   </device>";
// Settings lines sit three columns deeper than the <device> lines, which are themselves indented
// three.
constexpr int kSettingsIndent = 6;

// Boolean attributes are written as True or False; AutoRunServer is the exception and is saved as
// -1 or 0.
const char* BooleanText(bool value) {
  return value ? "True" : "False";
}

// Element names come from hand-edited files; a reason line quotes only their start.
std::string Excerpt(const std::string& text) {
  // The cut is by bytes: a 41-byte name keeps its first 40 bytes plus "...", while a 40-byte name
  // is returned whole.
  constexpr std::size_t kLength = 40;
  return text.size() <= kLength ? text : text.substr(0, kLength) + "...";
}

// Why the file could not be read, in the words of LoadFailure; empty when it was.
const char* ReadFailureText(TFileReadResult result) {
  switch (result) {
    case TFileReadResult::Read:
      return "";
    case TFileReadResult::Missing:
      return "the file does not exist";
    case TFileReadResult::NotRegular:
      return "it is not a regular file";
    case TFileReadResult::SizeUnknown:
      return "its size cannot be read";
    case TFileReadResult::TooLarge:
      return "it is larger than 64 MiB";
    case TFileReadResult::CannotOpen:
      return "it cannot be opened";
    case TFileReadResult::CannotRead:
      return "it cannot be read";
  }
  // Reached only for a value outside the listed enumerators.
  return "it cannot be read";
}

// Writes beside the target and renames over it: a save that stops half-way (disk full, the
// process killed) leaves the previous configuration whole rather than a truncated one.
bool ReplaceFile(const std::string& fileName, const std::string& bytes) {
  std::error_code error;
  const fs::path target = FilePath(fileName);
  // The random suffix keeps two saves of one file from sharing a temporary; should random_device
  // throw, SaveToFile's catch turns that into false.
  const fs::path temporary =
      FilePath(fileName + ".saving-" + std::to_string(std::random_device()()));
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // close() flushes, so a full disk shows up here; the half-written temporary is removed and the
    // target is not touched.
    if (out.fail()) {
      fs::remove(temporary, error);
      return false;
    }
  }
  // The replacement keeps whatever permissions the integrator gave the file.
  const fs::file_status status = fs::status(target, error);
  if (!error && fs::exists(status)) fs::permissions(temporary, status.permissions(), error);
  // rename replaces an existing target; when it fails, the temporary is removed so that no
  // .saving- file is left beside the target.
  fs::rename(temporary, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
  }
  return true;
}

}  // namespace

TDeviceList::TDeviceList(TDeviceFactory& factory, TIntercomInterface* intercom)
    : factory_(factory), intercom_(intercom) {}

TDeviceList::~TDeviceList() {
  // Inside the destructor this virtual call resolves to TDeviceList::FreeConnection, not to an
  // override in a derived list.
  FreeConnection(Connection);
}

void TDeviceList::AssignDevices(const TDeviceList* source) {
  // Assigning a list to itself would free the very devices it is about to copy.
  if (source == nullptr || source == this) return;
  FreeAll();
  for (int32_t i = 0; i < source->GetCount(); ++i) {
    const TDevice* original = source->Device(i);
    // Entries without a device are skipped, so the copy can be shorter than the source.
    if (original == nullptr) continue;
    auto record = std::make_unique<TDeviceRecord>();
    record->Device = factory_.CreateDevice();
    record->Device->Assign(*original);
    // Stamped now, so the copy counts as just polled and is not due until its request interval has
    // passed.
    record->LastPollTime = NowAsDays();
    Insert(record.release());
  }
}

void TDeviceList::AddNewDevice() {
  auto record = std::make_unique<TDeviceRecord>();
  record->Device = factory_.CreateDevice();
  record->Device->ApplyProperties();
  record->LastPollTime = NowAsDays();
  Insert(record.release());
}

bool TDeviceList::SaveToFile(const std::string& fileName) {
  try {
    const std::string shortName = factory_.GetShortName();
    std::vector<std::string> lines;
    // Every Header field becomes a root attribute, including the RAP pair when the factory has no
    // remote access, so load and save carry them through unchanged.
    lines.push_back("<" + shortName + " ThreadOnPort=\"" + BooleanText(Header.ThreadOnPort) +
                    "\" ErrorMngrDisabled=\"" + BooleanText(Header.ErrorMngrDisabled) +
                    "\" GeneralCommandInterval=\"" + std::to_string(Header.GeneralCommandInterval) +
                    "\" AutoRunServer=\"" + (Header.AutoRunServer ? "-1" : "0") +
                    "\" CheckServerInterval=\"" + std::to_string(Header.CheckServerInterval) +
                    "\" RAPEnabled=\"" + BooleanText(Header.RAPEnabled) + "\" RAPPort=\"" +
                    std::to_string(Header.RAPPort) + "\" >");
    for (int32_t i = 0; i < GetCount(); ++i) {
      TDevice* device = Device(i);
      if (device == nullptr) continue;
      lines.emplace_back(kDeviceOpenLine);
      // An entry without its settings line would make the next load refuse the whole list;
      // keeping the previous file is the lesser harm.
      if (!device->SaveSettings(kSettingsIndent, lines)) return false;
      lines.emplace_back(kDeviceCloseLine);
    }
    lines.push_back("</" + shortName + ">");

    // Lines are joined with CRLF, the last one included, and handed over as one piece so a failure
    // anywhere keeps the previous file.
    std::string text;
    for (const std::string& line : lines) {
      text += line;
      text += "\r\n";
    }
    return ReplaceFile(fileName, text);
  } catch (...) {
    // Any exception, whether from a device or from allocation, yields false instead of escaping.
    return false;
  }
}

bool TDeviceList::LoadFromFile(const std::string& fileName) {
  // The list is emptied before anything is read, so a failed load keeps no devices from before the
  // call.
  FreeAll();
  LoadFailure.clear();
  // Every false answer goes through fail, so LoadFailure is non-empty exactly when the result is
  // false.
  const auto fail = [this](std::string reason) {
    LoadFailure = std::move(reason);
    return false;
  };
  try {
    std::string bytes;
    const TFileReadResult read = ReadBoundedFile(fileName, kMaxFileSize, bytes);
    if (read != TFileReadResult::Read) return fail(ReadFailureText(read));

    // The file holds exactly one root element (comments in front of it are allowed).
    TXMLElementCutter file(std::move(bytes));
    const std::string rootText = file.Next();
    if (rootText.empty()) return fail("it holds no complete element");
    if (!file.Rest().empty()) return fail("there is text after the root element");

    TXMLDataItem root;
    if (!root.SetXML(rootText)) return fail("the root element does not parse");
    const std::string shortName = factory_.GetShortName();
    if (root.Name != shortName) {
      return fail("the root element <" + Excerpt(root.Name) + "> is not <" + shortName +
                  " ...> (letter case counts)");
    }

    // A missing attribute falls back to the struct's default, not to the value Header held before
    // the load.
    const TDeviceListHeader defaults;
    Header.ThreadOnPort = root.GetAttributeBool("ThreadOnPort", defaults.ThreadOnPort);
    Header.ErrorMngrDisabled =
        root.GetAttributeBool("ErrorMngrDisabled", defaults.ErrorMngrDisabled);
    Header.GeneralCommandInterval =
        root.GetAttributeInt("GeneralCommandInterval", defaults.GeneralCommandInterval);
    Header.AutoRunServer = root.GetAttributeBool("AutoRunServer", defaults.AutoRunServer);
    Header.CheckServerInterval =
        root.GetAttributeInt("CheckServerInterval", defaults.CheckServerInterval);
    // Without remote access the two stay as they are and are only written back.
    if (factory_.SupportsRemoteAccess()) {
      // Unlike the fields above, these two fall back to their current values.
      Header.RAPEnabled = root.GetAttributeBool("RAPEnabled", Header.RAPEnabled);
      // The integer is cut to 16 bits: 70000 becomes 4464, and -1 becomes 65535.
      Header.RAPPort = static_cast<uint16_t>(root.GetAttributeInt("RAPPort", Header.RAPPort));
    }

    // Anything after the last complete child is not looked at.
    TXMLElementCutter children(root.Text);
    for (std::string childText = children.Next(); !childText.empty(); childText = children.Next()) {
      // The count before insertion is the new device's zero-based number, while the report counts
      // from one: the third child is "device entry 3" with DeviceNumber 2.
      const int32_t number = GetCount();
      const std::string entry = "device entry " + std::to_string(number + 1);
      TXMLDataItem child;
      if (!child.SetXML(childText)) return fail(entry + " does not parse");
      // The child's name is compared ignoring ASCII case; the root's name is compared exactly.
      if (LowerCaseAscii(child.Name) != "device") {
        return fail(entry + " is <" + Excerpt(child.Name) + ">, not <device>");
      }
      auto record = std::make_unique<TDeviceRecord>();
      record->Device = factory_.CreateDevice();
      // A null device from the factory is treated like refused settings.
      if (record->Device == nullptr || !record->Device->LoadSettings(TrimText(child.Text))) {
        record.reset();
        // The records inserted before this entry are dropped as well, leaving the list empty.
        FreeAll();
        return fail(entry + " is refused by the device (no settings in it)");
      }
      record->LastPollTime = NowAsDays();
      record->Device->DeviceNumber = number;
      Insert(record.release());
    }
    return true;
  } catch (const std::exception& error) {
    return fail(std::string("reading failed: ") + error.what());
  } catch (...) {
    return fail("reading failed");
  }
}

std::unique_ptr<TQuorvantisConnection> TDeviceList::CreateConnection(
    const TDevicePropertyList& /*properties*/) {
  // The base list has no transport, so NewConnection returns null without setting anything up.
  return nullptr;
}

std::unique_ptr<TQuorvantisConnection> TDeviceList::NewConnection(
    const TDevicePropertyList& properties) {
  std::unique_ptr<TQuorvantisConnection> connection = CreateConnection(properties);
  if (connection) {
    connection->WatchStop(Stop);
    connection->UseReplyEnd(ReplyEnd);
    // Echo comes from the per-line settings for these properties; with no table it stays off.
    connection->UseEcho(LineSettings != nullptr && LineSettings->For(properties).Echo);
  }
  return connection;
}

bool TDeviceList::FreeConnection(std::unique_ptr<TQuorvantisConnection>& connection) {
  // Always succeeds; because the pointer is taken by reference, the caller's pointer, such as
  // Connection, ends up null.
  connection.reset();
  return true;
}

bool TDeviceList::CloseConnection() {
  // Having no connection counts as closed; otherwise the result is Close's, with no terminal
  // passed to write to.
  return Connection == nullptr || Connection->Close(nullptr);
}

TDeviceRecord* TDeviceList::FindByRoutingAddress(const std::string& prefix, int32_t address) const {
  // Both sides are upper-cased, so letter case does not matter, and the first device matching both
  // prefix and address wins.
  const std::string wanted = UpperCaseAscii(prefix);
  for (int32_t i = 0; i < GetCount(); ++i) {
    TDeviceRecord* record = Item(i);
    const TDevice* device = record->Device.get();
    if (device != nullptr && device->DeviceAddress == address &&
        UpperCaseAscii(device->RoutingPrefix) == wanted) {
      return record;
    }
  }
  return nullptr;
}

int32_t TDeviceList::PendingCommandIndex() const {
  // -1 means there is nothing to serve: no intercom, no connection to the kernel, an empty batch,
  // or a batch not in the posted state.
  if (intercom_ == nullptr || !intercom_->Connected()) return -1;
  const TCommandsList& commands = intercom_->Commands;
  if (commands.Count() == 0 || commands.State() != layout::commands::kPosted) return -1;
  // When the driver ignores command addresses, the batch goes to index 0 whatever its target.
  if (factory_.IgnoresCommandAddress()) return 0;
  const std::string domain = TrimText(commands.TargetDomain());
  const int32_t address = commands.TargetDevice();
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TDevice* device = Device(i);
    if (device != nullptr && device->DeviceAddress == address &&
        UpperCaseAscii(TrimText(device->RoutingPrefix)) == domain) {
      return i;
    }
  }
  return -1;
}

TDevice* TDeviceList::Device(int32_t index) const {
  const TDeviceRecord* record = Item(index);
  // Null both when Item returns no record and when the record holds no device.
  return record != nullptr ? record->Device.get() : nullptr;
}

std::unique_ptr<TQuorvantisConnection> TProjectDeviceList::CreateConnection(
    const TDevicePropertyList& properties) {
  // UsesTcpTransport decides from the properties; every other device gets a serial connection.
  if (UsesTcpTransport(properties)) return std::make_unique<TQVTCPConnection>(properties);
  return std::make_unique<TRS232_Connection>(properties);
}

}  // namespace orlimbex
