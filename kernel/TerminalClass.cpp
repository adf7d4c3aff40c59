/*
 * Reads and writes one terminal block in shared memory through the layout::terminal offsets.
 * WriteText holds the block's lock byte while it replaces the zero-terminated text and advances
 * the sequence counter. WriteStatus takes no lock and writes only when the block shows the given
 * device.
 */
#include "kernel/TerminalClass.h"

#include "kernel/LockByte.h"
#include "kernel/SharedLayout.h"

namespace orlimbex {

namespace t = layout::terminal;

int32_t TTerminalClass::Sequence() const {
  return block_.ReadInt32(t::kSequence);
}

int32_t TTerminalClass::ShownDevice() const {
  return block_.Attached() ? block_.ReadInt32(t::kShownDevice) : -1;
}

bool TTerminalClass::WriteText(std::string_view text, uint32_t lockGiveUpMs) const {
  if (!block_.Attached()) return false;
  TLockByte lock(block_.At(t::kLock, 1), lockGiveUpMs);
  if (!lock.Acquired()) return false;
  // The length is checked only after the lock is held; `>=` keeps one byte free for the
  // terminating zero.
  if (text.size() >= t::kTextSize) return false;
  // A zero inside the text would end it early for the kernel; it is written as it stands.
  block_.CopyIn(t::kText, text.data(), text.size());
  block_.WriteByte(t::kText + text.size(), 0);
  // The sequence wraps: a negative value restarts from 0, and 65535 becomes 65536, then 0.
  int32_t sequence = Sequence();
  if (sequence < 0) sequence = 0;
  ++sequence;
  if (sequence > 65535) sequence = 0;
  block_.WriteInt32(t::kSequence, sequence);
  return true;
}

bool TTerminalClass::WriteStatus(int32_t deviceIndex, const TTerminalStatus& status) const {
  if (!block_.Attached() || ShownDevice() != deviceIndex) return false;
  // The whole record is zeroed first, so no bytes of a longer earlier status text survive the new
  // one.
  block_.Fill(t::kStatus, 0, t::kStatusRecordSize);
  block_.WriteShortText(t::kStatusText, status.StatusText);
  block_.WriteByte(t::kLinkState, status.LinkState);
  block_.WriteInt32(t::kCycleTime, status.CycleTime);
  block_.WriteInt32(t::kRequestTime, status.RequestTime);
  return true;
}

}  // namespace orlimbex
