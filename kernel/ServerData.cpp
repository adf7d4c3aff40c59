/*
 * Reads and writes this process's own entry in the driver table. Each accessor first cuts the
 * entry out of the block by index, so an index outside 0 to 31, or a block too small for it, makes
 * reads give 0 and writes do nothing.
 */
#include "kernel/ServerData.h"

#include "kernel/SharedLayout.h"

namespace orlimbex {

TSharedBlock TServerData::Entry() const {
  if (entryIndex_ < 0 || entryIndex_ >= layout::server::kEntryCount) return {};
  // For example, entry 3 starts at 256 + 269 * 3 = 1063 within the table.
  return block_.Sub(layout::server::kEntriesStart +
                        layout::server::kEntrySize * static_cast<std::size_t>(entryIndex_),
                    layout::server::kEntrySize);
}

uint32_t TServerData::ProcessId() const {
  return Entry().ReadUInt32(layout::server::kProcessId);
}

void TServerData::SetProcessId(uint32_t id) {
  Entry().WriteUInt32(layout::server::kProcessId, id);
}

uint32_t TServerData::WindowHandle() const {
  return Entry().ReadUInt32(layout::server::kWindowHandle);
}

void TServerData::SetWindowHandle(uint32_t handle) {
  Entry().WriteUInt32(layout::server::kWindowHandle, handle);
}

int32_t TServerData::Counter() const {
  return Entry().ReadInt32(layout::server::kCounter);
}

void TServerData::SetCounter(int32_t value) {
  Entry().WriteInt32(layout::server::kCounter, value);
}

uint8_t TServerData::RunFlag() const {
  return Entry().ReadByte(layout::server::kRunFlag);
}

void TServerData::SetRunFlag(uint8_t flag) {
  Entry().WriteByte(layout::server::kRunFlag, flag);
}

void TServerData::Heartbeat() {
  int32_t value = Counter();
  // Set to -1 so that the +1 below writes 0; a negative counter simply counts up.
  if (value > 65535) value = -1;
  SetCounter(value + 1);
}

}  // namespace orlimbex
