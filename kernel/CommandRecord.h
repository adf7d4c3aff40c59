// One kernel command (a tag write): the 532-byte record of the command block, copied out.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "kernel/SharedBlock.h"
#include "kernel/SharedLayout.h"

namespace orlimbex {

// A local copy of one command record: Bytes starts zeroed, and every accessor reads or writes it
// through a TSharedBlock at its layout::commands offset.
struct TCommandRecord {
  std::array<uint8_t, layout::commands::kRecordSize> Bytes{};

  TSharedBlock Block() { return TSharedBlock(Bytes.data(), Bytes.size()); }
  // The const overload casts const away only to build the view; the const accessors that use it
  // only read.
  TSharedBlock Block() const {
    return TSharedBlock(const_cast<uint8_t*>(Bytes.data()), Bytes.size());
  }

  int32_t TagId() const { return Block().ReadInt32(layout::commands::kTagId); }
  std::string Domain() const { return Block().ReadShortText(layout::commands::kRecordDomain); }
  int32_t Device() const { return Block().ReadInt32(layout::commands::kRecordDevice); }
  int32_t TagAddress() const { return Block().ReadInt32(layout::commands::kTagAddress); }
  std::string TagStringAddress() const {
    return Block().ReadShortText(layout::commands::kTagStringAddress);
  }
  float Value() const { return Block().ReadFloat(layout::commands::kValue); }
  float SecondValue() const { return Block().ReadFloat(layout::commands::kSecondValue); }

  // Setters change this copy only, never the kernel's block it was copied from.
  void SetTagId(int32_t id) { Block().WriteInt32(layout::commands::kTagId, id); }
  void SetDomain(const std::string& domain) {
    Block().WriteShortText(layout::commands::kRecordDomain, domain);
  }
  void SetDevice(int32_t device) { Block().WriteInt32(layout::commands::kRecordDevice, device); }
  void SetTagAddress(int32_t address) {
    Block().WriteInt32(layout::commands::kTagAddress, address);
  }
  void SetTagStringAddress(const std::string& address) {
    Block().WriteShortText(layout::commands::kTagStringAddress, address);
  }
  void SetValue(float value) { Block().WriteFloat(layout::commands::kValue, value); }
  void SetSecondValue(float value) { Block().WriteFloat(layout::commands::kSecondValue, value); }
};

// The struct must be exactly its array of bytes: any added member or padding makes this fail.
static_assert(sizeof(TCommandRecord) == layout::commands::kRecordSize);

}  // namespace orlimbex
