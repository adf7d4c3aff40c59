// Conversions between the wide text of the Windows API and the narrow texts the driver and the
// tools keep: UTF-8 and the ANSI code page. Only the platform layer uses them.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/WindowsApi.h"

namespace orlimbex {

// `text` read in `codePage`; a malformed sequence becomes U+FFFD.
std::wstring WideFromCodePage(std::string_view text, UINT codePage);
// Each unpaired surrogate becomes U+FFFD.
std::string Utf8FromWide(std::wstring_view wide);
// False, with `ansi` empty, when the ANSI code page lacks a character of `wide`: its "?" in
// place of a letter names another file.
bool AnsiFromWide(std::wstring_view wide, std::string& ansi);

}  // namespace orlimbex
