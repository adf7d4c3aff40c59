#include "kernel/ReceiveVariables.h"

#include <algorithm>

#include "kernel/SharedLayout.h"

namespace orlimbex {

namespace {

// The key fields have the width of a short text, as in a command record.
std::string ShortText(const std::string& text) {
  return text.substr(0, std::min<std::size_t>(text.size(), layout::kShortTextSize - 1));
}

}  // namespace

bool TReceiveVariables::Add(const std::string& domain, int32_t device, float value,
                            const std::string& stringAddress, int32_t address) {
  auto* record = new TReceiveRecord;
  record->Domain = ShortText(domain);
  record->Device = device;
  record->Address = address;
  record->StringAddress = ShortText(stringAddress);
  record->Value = value;
  const int32_t before = GetCount();
  Insert(record);
  if (GetCount() == before) delete record;  // a list that cannot grow does not take it
  return true;
}

void TReceiveVariables::TakeAll(TReceiveVariables& other) {
  const int32_t count = other.GetCount();
  int32_t moved = 0;
  try {
    for (; moved < count; ++moved) {
      TReceiveRecord* record = other.Item(moved);
      const int32_t before = GetCount();
      Insert(record);
      if (GetCount() == before) delete record;
    }
  } catch (...) {
    // What was moved belongs to this list now: `other` must not free it too.
    for (int32_t i = 0; i < moved; ++i)
      other.AtDelete(0);
    throw;
  }
  other.DeleteAll();
}

bool TReceiveVariables::TrimTo(int32_t N) {
  // A negative limit empties the list; the loop must still end on an empty list.
  const int32_t limit = std::max<int32_t>(N, 0);
  const bool nothingToDrop = GetCount() <= limit;
  while (GetCount() > limit)
    AtFree(0);
  return nothingToDrop;
}

bool AddValue(TReceiveVariables& list, const std::string& domain, int32_t device, float value,
              const std::string& stringAddress, int32_t address) {
  return list.Add(domain, device, value, stringAddress, address);
}

}  // namespace orlimbex
