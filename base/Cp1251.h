// Conversion between UTF-8 (source files, terminals, the window) and code page 1251
// (all text inside the driver, the kernel's memory and the configuration files).
#pragma once

#include <string>
#include <string_view>

namespace orlimbex {

// Characters that code page 1251 cannot hold become "?".
std::string Cp1251FromUtf8(std::string_view utf8);
// Invalid sequences cannot occur in 1251 except the one unassigned byte 0x98, which becomes "?".
std::string Utf8FromCp1251(std::string_view cp1251);

}  // namespace orlimbex
