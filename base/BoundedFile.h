// Reading a whole file into memory within a size bound. The buffer grows with what is actually
// read, so a small file costs a small buffer whatever the bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

namespace orlimbex {

enum class TFileReadResult {
  Read,
  Missing,
  NotRegular,   // a directory, FIFO or device: it could block or never end
  SizeUnknown,  // its size could not be asked for
  TooLarge,     // larger than the bound, now or by the time it was read
  CannotOpen,
  CannotRead,
};

// Reads the regular file `fileName` whole into `bytes` when it holds at most `maxSize` bytes.
// `bytes` is left empty on any other result.
TFileReadResult ReadBoundedFile(const std::string& fileName, std::uintmax_t maxSize,
                                std::string& bytes);

// Appends what `in` yields, at most `maxBytes`, to `bytes`; false when the stream broke.
bool ReadAtMost(std::istream& in, std::size_t maxBytes, std::string& bytes);

}  // namespace orlimbex
