// Conversion between UTF-8 (source files, terminals, the window) and code page 1251
// (all text inside the driver, the kernel's memory and the configuration files), by the code
// page's own table, so that no system converter is needed.
#pragma once

#include <string>
#include <string_view>

namespace orlimbex {

// Characters that code page 1251 cannot hold become "?", and so does each malformed sequence;
// language tags (U+E0000 to U+E007F) are dropped.
std::string Cp1251FromUtf8(std::string_view utf8);
// Invalid sequences cannot occur in 1251 except the one unassigned byte 0x98, which becomes "?".
std::string Utf8FromCp1251(std::string_view cp1251);

}  // namespace orlimbex
