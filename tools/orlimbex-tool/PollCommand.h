// "orlimbex-tool poll": trial polling cycles of one device of a project, without a kernel.
#pragma once

#include <string>
#include <vector>

namespace orlimbex {

// arguments: DIR DEVICE-NAME [--cycles N]. Returns 0 when the last cycle succeeded, 1 when it
// failed or the project cannot be loaded, 2 on misuse.
int RunPollCommand(const std::vector<std::string>& arguments);

}  // namespace orlimbex
