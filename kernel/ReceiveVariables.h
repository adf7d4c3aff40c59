// The values one polling thread decoded in a cycle, keyed like the tag index, waiting to be
// handed over to the kernel in one go.
#pragma once

#include <cstdint>
#include <string>

#include "base/OwningArray.h"
#include "base/QVCollection.h"

namespace orlimbex {

struct TReceiveRecord {
  std::string Domain;  // short text: at most 255 characters
  int32_t Device = 0;
  int32_t Address = 0;
  std::string StringAddress;  // short text: at most 255 characters
  float Value = 0.0f;
};

// Records in the order added; the list owns them.
class TReceiveVariables : public TOwningArray<TReceiveRecord, TBaseArray> {
 public:
  using TOwningArray::TOwningArray;

  // Appends a record; always true.
  bool Add(const std::string& domain, int32_t device, float value, const std::string& stringAddress,
           int32_t address);
  // Moves every record of `other` to the end of this list, in their order, leaving `other`
  // empty; a record this list cannot take is freed, as Add frees it.
  void TakeAll(TReceiveVariables& other);
  // Frees the oldest records until at most N remain (none for N below 0); true when nothing
  // had to go.
  virtual bool TrimTo(int32_t N);
};

// The devices' way to collect a value: appends a record to the list; always true.
bool AddValue(TReceiveVariables& list, const std::string& domain, int32_t device, float value,
              const std::string& stringAddress, int32_t address);

}  // namespace orlimbex
