/*
 * Keeps the simulated devices keyed by one-byte address and routes each request line to one of
 * them. Answer decodes the line, takes the device's fault plan for this request, and has the
 * register map handle the PDU or builds an exception reply instead. It then encodes the reply with
 * the plan's address, misfit and LRC faults and cuts the frame into timed pieces.
 */
#include "tools/devsim/DeviceSet.h"

#include "tools/devsim/AsciiLine.h"

namespace orlimbex {

TSimulatedDevice& TDeviceSet::Add(uint8_t address, const TFaultPlan& faults) {
  // For a new address, operator[] inserts an empty pointer, which is then filled. For an existing
  // address the device comes back untouched, so a second Add keeps the first fault plan.
  std::unique_ptr<TSimulatedDevice>& device = devices_[address];
  if (!device) {
    device = std::make_unique<TSimulatedDevice>();
    device->Faults = faults;
  }
  return *device;
}

TSimulatedDevice* TDeviceSet::Find(uint8_t address) {
  const auto found = devices_.find(address);
  return found != devices_.end() ? found->second.get() : nullptr;
}

bool TDeviceSet::HasRamps() const {
  for (const auto& [address, device] : devices_) {
    if (device->Map.HasRamps()) return true;
  }
  return false;
}

void TDeviceSet::AdvanceRamps() {
  for (const auto& [address, device] : devices_)
    device->Map.AdvanceRamps();
}

TDeviceAnswer TDeviceSet::Answer(std::string_view line) {
  TDeviceAnswer answer;
  const std::optional<TRequestFrame> request = DecodeRequestFrame(line);
  if (!request) return answer;
  TSimulatedDevice* device = Find(request->Address);
  if (device == nullptr) return answer;
  answer.ForOneOfUs = true;
  // Called only for frames addressed to this device, so a limited plan counts down only that
  // device's requests.
  const TFaultPlan faults = device->Faults.TakeForRequest();
  std::string reply;
  if (faults.ExceptionCode != 0) {
    reply =
        TRegisterMap::ExceptionReply(static_cast<uint8_t>(request->Pdu[0]), faults.ExceptionCode);
  } else {
    std::optional<TWriteRecord> write;
    reply = device->Map.Handle(request->Pdu, &write);
    // Filled even when the plan is Silent, because the request is still carried out; only Pieces
    // comes back empty.
    if (write) answer.WriteLine = FormatWriteLine(request->Address, *write);
  }
  // The sum is cast back to uint8_t, so WrongAddress on address 255 replies as 0.
  const auto address = static_cast<uint8_t>(request->Address + (faults.WrongAddress ? 1 : 0));
  answer.Pieces =
      faults.Schedule(EncodeReplyFrame(address, faults.Misfit(std::move(reply)), faults.BadLrc));
  return answer;
}

std::string FormatWriteLine(uint8_t unit, const TWriteRecord& write) {
  std::string line = "write unit " + std::to_string(unit) + " function " +
                     std::to_string(write.Function) + " address " + std::to_string(write.Address) +
                     " values";
  for (const uint16_t value : write.Values)
    line += " " + std::to_string(value);
  return line;
}

}  // namespace orlimbex
