// The kernel simulator's tag list: a CSV file written by people, one kernel variable a line,
// under the header "name,address,lower,upper,divisor,discrete,kind".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orlimbex {

// One kernel variable as the simulator lays it into the shared memory. Texts are code page 1251.
struct TTagDefinition {
  std::string Name;         // at most kMaxTagNameLength characters
  std::string AddressText;  // at most 255 characters, e.g. "PLANT:DEVICE=1;ADDRESS=3"
  float LowerBound = 0;
  float UpperBound = 0;
  float Divisor = 0;
  int32_t Discrete = 0;
  uint8_t Kind = 0;
  int32_t TagId = 0;  // the line number in the file, so a tag is easy to find again
};

constexpr std::size_t kMaxTagNameLength = 40;
constexpr std::size_t kMaxAddressTextLength = 255;

// Parses the whole text (UTF-8). On failure answers false with a message naming the line;
// `tags` then holds nothing.
bool ParseTagList(std::string_view text, std::vector<TTagDefinition>& tags, std::string& error);
// Reads and parses the file at `path` (path text, FilePath.h); a missing or unreadable file is an
// error like a bad line.
bool ReadTagList(const std::string& path, std::vector<TTagDefinition>& tags, std::string& error);

}  // namespace orlimbex
