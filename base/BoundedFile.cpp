#include "base/BoundedFile.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/FilePath.h"

namespace orlimbex {

namespace {
// Read through a small fixed buffer: growing the text by whole chunks would leave it with
// room for a chunk more than the file holds.
constexpr std::size_t kChunkSize = 16 * 1024;
}  // namespace

bool ReadAtMost(std::istream& in, std::size_t maxBytes, std::string& bytes) {
  std::array<char, kChunkSize> chunk;
  std::size_t left = maxBytes;
  while (left > 0 && in) {
    in.read(chunk.data(), static_cast<std::streamsize>(std::min(left, chunk.size())));
    const auto got = static_cast<std::size_t>(in.gcount());
    bytes.append(chunk.data(), got);
    left -= got;
  }
  return !in.bad();
}

TFileReadResult ReadBoundedFile(const std::string& fileName, std::uintmax_t maxSize,
                                std::string& bytes) {
  namespace fs = std::filesystem;
  bytes.clear();
  const fs::path path = FilePath(fileName);
  std::error_code error;
  if (!fs::exists(path, error)) return TFileReadResult::Missing;
  if (!fs::is_regular_file(path, error)) return TFileReadResult::NotRegular;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return TFileReadResult::SizeUnknown;
  if (size > maxSize) return TFileReadResult::TooLarge;
  std::ifstream in(path, std::ios::binary);
  if (!in) return TFileReadResult::CannotOpen;
  bytes.reserve(static_cast<std::size_t>(size));
  // One byte past the bound tells a file that grew beyond it since its size was taken.
  const bool intact = ReadAtMost(in, static_cast<std::size_t>(maxSize) + 1, bytes);
  TFileReadResult result = TFileReadResult::Read;
  if (!intact) {
    result = TFileReadResult::CannotRead;
  } else if (bytes.size() > maxSize) {
    result = TFileReadResult::TooLarge;
  }
  if (result != TFileReadResult::Read) std::string().swap(bytes);
  return result;
}

}  // namespace orlimbex
