// "orlimbex-tool frame": builds request frames and checks replies as the driver does.
#pragma once

#include <string>
#include <vector>

namespace orlimbex {

// arguments: what follows "frame". Returns 0, 1 when the frame is refused, 2 on misuse.
int RunFrameCommand(const std::vector<std::string>& arguments);

}  // namespace orlimbex
