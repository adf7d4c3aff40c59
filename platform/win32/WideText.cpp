#include "platform/win32/WideText.h"

#include <climits>

namespace orlimbex {

namespace {
// Texts longer than an int can count do not occur here; they are cut rather than wrapped.
int Length(std::size_t size) {
  return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}
}  // namespace

std::wstring WideFromCodePage(std::string_view text, UINT codePage) {
  if (text.empty()) return {};
  const int length = Length(text.size());
  const int needed = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), length, wide.data(), needed);
  return wide;
}

std::string Utf8FromWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int length = Length(wide.size());
  const int needed =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string text(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), needed, nullptr, nullptr);
  return text;
}

bool AnsiFromWide(std::wstring_view wide, std::string& ansi) {
  ansi.clear();
  if (wide.empty()) return true;
  const int length = Length(wide.size());
  // A system set to UTF-8 as its ANSI code page holds every character, and refuses the
  // question whether a default character was used.
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL lossy = FALSE;
  BOOL* lossyAnswer = utf8 ? nullptr : &lossy;
  const int needed =
      WideCharToMultiByte(CP_ACP, flags, wide.data(), length, nullptr, 0, nullptr, lossyAnswer);
  if (needed <= 0 || lossy) return false;
  ansi.resize(static_cast<std::size_t>(needed));
  WideCharToMultiByte(CP_ACP, flags, wide.data(), length, ansi.data(), needed, nullptr, nullptr);
  return true;
}

}  // namespace orlimbex
