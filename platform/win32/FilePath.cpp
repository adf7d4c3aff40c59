#include "platform/FilePath.h"

#include <vector>

#include "platform/win32/WideText.h"

namespace orlimbex {

namespace {

// The short form of an existing path; empty when there is none.
std::wstring ShortPath(const std::wstring& path) {
  const DWORD needed = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (needed == 0) return {};
  std::vector<wchar_t> buffer(needed);
  const DWORD length = GetShortPathNameW(path.c_str(), buffer.data(), needed);
  if (length == 0 || length >= needed) return {};
  return std::wstring(buffer.data(), length);
}

}  // namespace

std::filesystem::path FilePath(const std::string& pathText) {
  return std::filesystem::path(WideFromCodePage(pathText, CP_ACP));
}

std::string PathText(const std::filesystem::path& path) {
  std::string text;
  if (AnsiFromWide(path.native(), text)) return text;
  // A short name is made of ASCII letters wherever the long one has others.
  const std::wstring shortPath = ShortPath(path.native());
  if (!shortPath.empty() && AnsiFromWide(shortPath, text)) return text;
  return {};
}

std::string PathTextFromUtf8(const std::string& utf8) {
  return PathText(std::filesystem::path(WideFromCodePage(utf8, CP_UTF8)));
}

std::string Utf8FromPathText(const std::string& pathText) {
  return Utf8FromWide(WideFromCodePage(pathText, CP_ACP));
}

}  // namespace orlimbex
