// The read requests of one device description, addressed by their index in file order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/OwningArray.h"
#include "description/DataBlock.h"

namespace orlimbex {

class TDriverErrorClass;

struct TDeviceRequest {
  static constexpr std::size_t kMaxNameLength = 255;

  std::string Name;
  int32_t Id = 0;       // stored only
  int32_t Address = 0;  // low 16 bits go into the frame
  int32_t Size = 0;     // low 16 bits go into the frame as the quantity
  uint16_t Function = 0;
  std::unique_ptr<TDataBlock> DataBlock;
};

class TDeviceRequestList : public TOwningArray<TDeviceRequest> {
 public:
  using TOwningArray::TOwningArray;

  // Appends the "request" elements of a "requestlist" element's inner text. On failure
  // reports once to `errors` (when not null), with code -1, and answers false; the requests
  // read before stay. lastXMLText follows the element being parsed.
  bool LoadFromText(const std::string& text, std::string& lastXMLText, TDriverErrorClass* errors);

  const TDeviceRequest* Request(int32_t index) const { return Item(index); }
};

}  // namespace orlimbex
