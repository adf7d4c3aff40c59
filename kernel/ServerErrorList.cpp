#include "kernel/ServerErrorList.h"

#include "kernel/LockByte.h"
#include "kernel/SharedLayout.h"
#include "platform/Clock.h"

namespace orlimbex {

namespace e = layout::errors;

int32_t TServerErrorList::Count() const {
  return block_.ReadInt32(e::kCount);
}

bool TServerErrorList::Add(int32_t code, std::string_view text, uint32_t lockGiveUpMs) const {
  if (!block_.Attached()) return false;
  TLockByte lock(block_.At(e::kLock, 1), lockGiveUpMs);
  if (!lock.Acquired()) return false;
  // Read only under the lock: another reporter may have appended, or the kernel taken the
  // records, while this one waited; the record goes where the list ends now. (A look at the
  // count before the lock would race with the other reporters' writes of it.)
  const int32_t count = Count();
  // A negative count from the kernel is as full as one at the limit: nowhere safe to write.
  if (count < 0 || count >= e::kAppendLimit) return false;
  int32_t sequence = block_.ReadInt32(e::kSequence) + 1;
  if (sequence > 65535) sequence = 0;
  block_.WriteInt32(e::kSequence, sequence);
  const TSharedBlock record = block_.Sub(
      e::kRecordsStart + e::kRecordSize * static_cast<std::size_t>(count), e::kRecordSize);
  record.WriteInt32(e::kCode, code);
  record.WriteDouble(e::kTime, NowAsDays());
  record.WriteShortText(e::kMessage, text);
  block_.WriteInt32(e::kCount, count + 1);
  return true;
}

}  // namespace orlimbex
