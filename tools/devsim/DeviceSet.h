// The simulated devices on one line or port, each with its address, its own data and its own
// faults. Turns a received frame line into the timed reply pieces and the write it caused.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/devsim/FaultPlan.h"
#include "tools/devsim/RegisterMap.h"

namespace orlimbex {

struct TSimulatedDevice {
  TRegisterMap Map;
  TFaultPlan Faults;
};

struct TDeviceAnswer {
  std::vector<TTimedPiece> Pieces;       // empty when nothing is sent
  std::optional<std::string> WriteLine;  // "write unit U function F address A values V..."
  bool ForOneOfUs = false;               // a readable frame for one of the set's devices
};

class TDeviceSet {
 public:
  // The device at `address`, made from `faults` when it is new.
  TSimulatedDevice& Add(uint8_t address, const TFaultPlan& faults);
  TSimulatedDevice* Find(uint8_t address);
  bool Empty() const { return devices_.empty(); }

  bool HasRamps() const;
  // One period of every device's ramps.
  void AdvanceRamps();

  // Any line from ":" to before CR LF. Frames that cannot be read and frames for an address
  // nobody here has get no answer at all.
  TDeviceAnswer Answer(std::string_view line);

 private:
  // Each map is large; the pointers keep them where they are.
  std::map<uint8_t, std::unique_ptr<TSimulatedDevice>> devices_;
};

std::string FormatWriteLine(uint8_t unit, const TWriteRecord& write);

}  // namespace orlimbex
