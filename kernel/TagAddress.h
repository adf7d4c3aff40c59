// The kernel's tag address texts: "DOMAIN:text", "DOMAIN:ROUTING=text" or
// "DOMAIN:DEVICE=n;ADDRESS=m", parsed into the key the driver's devices use.
#pragma once

#include <cstdint>
#include <string>

namespace orlimbex {

// Blanks around every part are ignored and key words match in any letter case. The domain comes
// back upper-case, the string address in its own letter case; a missing or unreadable number is
// -1. False when the text has no ":" or its part after the ":" is of no known form.
bool ParseTagAddress(const std::string& text, std::string& domain, int32_t& device,
                     std::string& stringAddress, int32_t& address);

}  // namespace orlimbex
