// "orlimbex-tool eval": tries one formula the way the driver evaluates it after decoding.
#pragma once

#include <string>
#include <vector>

namespace orlimbex {

// arguments: what follows "eval" on the command line. Prints one UTF-8 line: the value's kind
// and the value, or the evaluator's message. Returns 0, 1 on an evaluation error, 2 on misuse.
int RunEvalCommand(const std::vector<std::string>& arguments);

}  // namespace orlimbex
