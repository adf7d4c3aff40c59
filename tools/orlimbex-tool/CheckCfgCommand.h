// "orlimbex-tool check-cfg": loads a project's device list file with its device description
// file as the driver does and shows what each device will poll and through which connection.
#pragma once

#include <string>
#include <vector>

namespace orlimbex {

// arguments: what follows "check-cfg" on the command line (one project directory holding
// Orlimbex.cfg and Orlimbex.edd). Prints the header values and one line per device; returns 0,
// or 1 after printing every failure (either file refused, a device naming no loaded
// description); misuse returns 2. Output is UTF-8.
int RunCheckCfgCommand(const std::vector<std::string>& arguments);

}  // namespace orlimbex
