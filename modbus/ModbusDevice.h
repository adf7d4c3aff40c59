// The Modbus-ASCII device: one read frame per request of its description, each reply cut
// into typed values by the request's data block and queued to kernel tags, and one write
// frame per action of the kernel command's description entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/Device.h"

namespace orlimbex {

struct TDeviceDescription;
struct TDeviceRequest;
class TCommandActionItem;

class TModbus_Device : public TDevice {
 public:
  explicit TModbus_Device(const TDriverContext* context);

  // Frames are printable text, so they are logged as text with "(CRLF)" for the line end.
  void LogFrame(bool isWrite, bool isCommand, const std::string& prefix, const std::string& frame,
                TTerminalDataClass* log) override;
  // A TModbus_Property with its defaults.
  std::unique_ptr<TDevicePropertyList> CreatePropertyList() override;
  // The base fields, then DescriptionName from "RequestType"; one re-read per rejected reply.
  void ApplyProperties() override;
  // The frame of request `index` of the description; empty past the last one.
  void BuildReadRequest(TQuorvantisConnection& connection, int32_t index, bool& expectReply,
                        TTerminalDataClass* log, std::string& frame) override;
  // Checks the reply against the request of `index` and decodes its data into `receiver`: 0,
  // or a negative reply code, with nothing queued.
  int32_t CheckReadReply(TQuorvantisConnection& connection, int32_t index, const std::string& reply,
                         TReceiveVariables& receiver, TTerminalDataClass* log) override;
  // The write frame of action `step` of the command the record's tag address selects; empty
  // when the command is complete. A command that cannot be carried out gets an empty frame
  // with CommandRefused set, so that nothing half-built goes onto a shared bus and the
  // command is not reported as done.
  void BuildCommandRequest(TQuorvantisConnection& connection, int32_t step,
                           const TCommandRecord& command, TReceiveVariables& receiver,
                           bool& expectReply, TTerminalDataClass* log, std::string& frame) override;
  // Checks a write reply against the frame of the step; after an accepted one pauses the
  // action's sleep.
  int32_t CheckCommandReply(TQuorvantisConnection& connection, int32_t step,
                            const TCommandRecord& command, const std::string& reply,
                            TReceiveVariables& receiver, TTerminalDataClass* log) override;
  // On disabling: re-queues the device's kernel tags with their stored values and keeps the
  // link shown as present.
  void EnabledChanged(bool enabled, TReceiveVariables& receiver) override;

  // Turns the data bytes of a reply to `request` into tag values: 0, or -12 when decoding
  // stopped (values queued before the stop stay queued).
  int32_t DecodeReceivedData(const TDeviceRequest& request, const std::string& data,
                             TReceiveVariables& receiver, TTerminalDataClass* log);
  // The complete write frame of one action with the command's value; empty, with the reason
  // logged, when the function is not 5, 6 or 16, the expression fails, or the value has no
  // integer form for the register.
  std::string BuildWriteFrame(const TCommandRecord& command, const TCommandActionItem& action,
                              TTerminalDataClass* log);

  std::string DescriptionName = "default";
  uint16_t PendingSleep = 0;
  // The write frame of the step in hand, which its reply must answer.
  std::string PendingFrame;

 private:
  // The description named DescriptionName; null (with the log line when the file is there but
  // has no such name) otherwise.
  const TDeviceDescription* FindDescription(TTerminalDataClass* log) const;
  void QueueValue(TReceiveVariables& receiver, int32_t address, double value) const;
};

}  // namespace orlimbex
