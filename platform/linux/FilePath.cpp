#include "platform/FilePath.h"

namespace orlimbex {

// File names are bytes here, and UTF-8 by the system's convention: nothing to convert.

std::filesystem::path FilePath(const std::string& pathText) {
  return std::filesystem::path(pathText);
}

std::string PathText(const std::filesystem::path& path) {
  return path.native();
}

std::string PathTextFromUtf8(const std::string& utf8) {
  return utf8;
}

std::string Utf8FromPathText(const std::string& pathText) {
  return pathText;
}

}  // namespace orlimbex
