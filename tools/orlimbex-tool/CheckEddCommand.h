// "orlimbex-tool check-edd": loads a device description file as the driver does and shows
// either its load errors or what the driver will poll and write.
#pragma once

#include <string>
#include <vector>

namespace orlimbex {

// arguments: what follows "check-edd" on the command line (one file name). On success prints
// the descriptions, one element per line, and returns 0; on failure prints each report as
// "code text" and returns 1; misuse returns 2. Output is UTF-8.
int RunCheckEddCommand(const std::vector<std::string>& arguments);

}  // namespace orlimbex
