// One polled field device as the engine sees it: its settings (copied from its property list),
// its two terminal logs, its link state and the imitator that can stand in for it. The engine's
// procedures — connect and disconnect dialogues, the polling cycle, the command exchange — are
// written here once and call protocol hooks that do nothing here; a protocol overrides them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "description/DevicePropertyList.h"
#include "engine/DriverContext.h"
#include "engine/ExternalRequestHeader.h"
#include "kernel/CommandRecord.h"
#include "kernel/ImitatorVariableList.h"
#include "kernel/ReceiveVariables.h"
#include "kernel/TerminalDataClass.h"

namespace orlimbex {

class TDeviceList;
class TQuorvantisConnection;

using TConnectionPtr = std::unique_ptr<TQuorvantisConnection>;

// What became of a kernel command, as its polling thread keeps it (TDeviceThread::CommandState).
namespace command_state {
constexpr uint8_t kDeviceNotFound = 0;  // no device of the thread has the command's address
constexpr uint8_t kFailed = 1;          // under way, or failed before the device judged it
constexpr uint8_t kNotSupported = 2;    // the device refused the command or rejected a reply
constexpr uint8_t kDone = 3;
}  // namespace command_state

class TDevice {
 public:
  // Call Create() right after construction: it builds the property list through the virtual
  // CreatePropertyList, which a constructor cannot reach in a protocol class.
  explicit TDevice(const TDriverContext* context);
  virtual ~TDevice();
  TDevice(const TDevice&) = delete;
  TDevice& operator=(const TDevice&) = delete;

  // 0: the property list (reset to its defaults) and the two terminals.
  virtual void Create();
  // 1: copies DeviceNumber and the property list of `source`, then applies the properties.
  virtual void Assign(const TDevice& source);
  virtual void ClearRequestTerminal();
  virtual void ClearCommandTerminal();
  // 4: appends prefix + the frame as "(XX)" bytes to `log` when given.
  virtual void LogFrame(bool isWrite, bool isCommand, const std::string& prefix,
                        const std::string& frame, TTerminalDataClass* log);
  // 5, 6: 0 or 1 to the link tag VarConnectStateName (nothing when the name is empty).
  virtual void ReportLinkUp();
  virtual void ReportLinkDown();
  // 7: a property list reset to its defaults.
  virtual std::unique_ptr<TDevicePropertyList> CreatePropertyList();
  // 8: appends the "session" line, indented by `indent` blanks.
  virtual bool SaveSettings(int indent, std::vector<std::string>& lines);
  // 9: resets the properties, reads the "session" element of `text`, applies them.
  virtual bool LoadSettings(const std::string& text);
  // 10: copies the properties into the fields.
  virtual void ApplyProperties();
  // 11: one step of the imitator: every tag of the device one step further in its range.
  virtual void ImitatorAction(TReceiveVariables& receiver, TTerminalDataClass* log);
  virtual void BeginTurn(TReceiveVariables& receiver);
  virtual bool TryLocalCommand(const TCommandRecord& command, TReceiveVariables& receiver);
  virtual void EndTurn(TReceiveVariables& receiver);
  // 15, 16: the protocol's connect and disconnect dialogues, frame by frame.
  virtual bool ConnectProcedure(bool mode, TConnectionPtr& connection, TReceiveVariables& receiver,
                                TTerminalDataClass* log);
  virtual bool DisconnectProcedure(bool mode, TConnectionPtr& connection,
                                   TReceiveVariables& receiver, TTerminalDataClass* log);
  // 17-25: the protocol hooks. A Build hook sets `frame` (empty: nothing more to send) and
  // whether a reply is to be read; a Check hook answers 0 or more to accept a reply.
  virtual void BuildConnectRequest(TQuorvantisConnection& connection, bool mode, int32_t step,
                                   bool& expectReply, TTerminalDataClass* log, std::string& frame);
  virtual int32_t CheckConnectReply(TQuorvantisConnection& connection, bool mode, int32_t step,
                                    const std::string& reply, TReceiveVariables& receiver,
                                    TTerminalDataClass* log);
  virtual void BuildBroadcastRequest(TQuorvantisConnection& connection, TTerminalDataClass* log,
                                     std::string& frame);
  virtual void BuildReadRequest(TQuorvantisConnection& connection, int32_t index, bool& expectReply,
                                TTerminalDataClass* log, std::string& frame);
  virtual int32_t CheckReadReply(TQuorvantisConnection& connection, int32_t index,
                                 const std::string& reply, TReceiveVariables& receiver,
                                 TTerminalDataClass* log);
  virtual void BuildDisconnectRequest(TQuorvantisConnection& connection, bool mode, int32_t step,
                                      bool& expectReply, TTerminalDataClass* log,
                                      std::string& frame);
  virtual int32_t CheckDisconnectReply(TQuorvantisConnection& connection, bool mode, int32_t step,
                                       const std::string& reply, TReceiveVariables& receiver,
                                       TTerminalDataClass* log);
  virtual void BuildCommandRequest(TQuorvantisConnection& connection, int32_t step,
                                   const TCommandRecord& command, TReceiveVariables& receiver,
                                   bool& expectReply, TTerminalDataClass* log, std::string& frame);
  virtual int32_t CheckCommandReply(TQuorvantisConnection& connection, int32_t step,
                                    const TCommandRecord& command, const std::string& reply,
                                    TReceiveVariables& receiver, TTerminalDataClass* log);
  // 26: one polling cycle; true when every request was read (or imitated).
  virtual bool ReadDeviceData(TDeviceList& list, TReceiveVariables& receiver);
  // 27: one kernel command; `commandState` kFailed (under way or failed) or kNotSupported.
  virtual bool ExecuteCommand(TDeviceList& list, TCommandRecord command,
                              TReceiveVariables& receiver, uint8_t& commandState);
  // 28: the answer to a remote client's request; this engine supports none.
  virtual void ExternalRequest(TRemoteClient* connection, TExternalRequestHeader header,
                               const std::string& message, TTerminalDataClass* log,
                               std::string& answer);
  // 29: the block tag switched the device on or off.
  virtual void EnabledChanged(bool enabled, TReceiveVariables& receiver);

  // Turns a cycle's or command's outcome into link state: lost after RetryCount + 1 failures
  // in a row (reported once), restored by the next good one.
  void UpdateLinkState(bool ok);

  // Fields, copied from the properties by ApplyProperties.
  std::string DeviceName;
  std::string DeviceIPAddress;
  int32_t DeviceAddress = -1;
  int32_t IPPort = 0;
  std::string RS232Port;
  int32_t RS232BaudRate = 9600;
  uint8_t RS232StopBits = 0;
  uint8_t RS232ByteSize = 8;
  uint8_t RS232Parity = 0;
  int32_t TimeOut = 1000;
  int32_t RetryCount = 3;
  bool Enabled = false;
  std::string RoutingPrefix;
  int32_t ReqwestInterval = 1000;
  std::string VarConnectStateName;
  std::string CommandStateName;
  std::string VarBlockCommand;
  int32_t ReadDelay = 0;
  int32_t RereadCount = 1;
  int32_t DeviceNumber = -1;
  bool Linked = false;
  int32_t FailCount = 0;
  bool ImitatorToggle = false;
  uint64_t CycleStart = 0;
  uint64_t CycleTime = 0;
  std::unique_ptr<TImitatorVariableList> ImitatorList;
  // BlockTagIndex before the tag was looked up, and once it proved not to exist.
  static constexpr int32_t kBlockTagNotLookedUp = -1;
  static constexpr int32_t kBlockTagMissing = -100;
  int32_t BlockTagIndex = kBlockTagNotLookedUp;
  std::unique_ptr<TDevicePropertyList> Properties;
  std::unique_ptr<TTerminalDataClass> RequestTerminal;
  std::unique_ptr<TTerminalDataClass> CommandTerminal;
  // Set by a protocol's BuildCommandRequest when it refuses the command instead of building a
  // frame (no such command, an action it cannot send): the command then fails with state 2
  // rather than passing for done. Reset before each command.
  bool CommandRefused = false;

  const TDriverContext* Context() const { return context_; }

 protected:
  void ReportError(const std::string& text);
  // Whether a read's reply begins with the request itself, which only a line that returns what
  // it is sent can bring; says so in the terminal, and once per line in the error list.
  bool RequestCameBack(TDeviceList& list, const std::string& frame, const std::string& reply,
                       TTerminalDataClass* terminal);

 private:
  bool RunDialogue(bool connect, bool mode, TConnectionPtr& connection, TReceiveVariables& receiver,
                   TTerminalDataClass* log);
  // The connection of `list` made ready for an exchange; false when it cannot be opened.
  bool MakeConnectionReady(TDeviceList& list, TTerminalDataClass* settingsLog,
                           TTerminalDataClass* openLog);

  const TDriverContext* context_;
  TDriverContext emptyContext_;
};

}  // namespace orlimbex
