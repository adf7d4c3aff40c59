// What kernelsim shows of a running segment, as UTF-8 text for a terminal or a log.
#pragma once

#include <cstdint>
#include <string>

#include "tools/kernelside/KernelSegment.h"

namespace orlimbex {

// The whole picture: the segment, the driver's registration, every tag with its value and
// time, and the newest error-list entries.
std::string RenderTable(const TKernelSegment& segment, int newestErrors);

// A compact block for logs: one status line, one line a tag, and the error-list entries past
// `errorsShown`, which it advances.
std::string RenderLogBlock(const TKernelSegment& segment, int32_t& errorsShown);

// "  -8  12.03.2024 10:15:00  text"
std::string RenderError(const TKernelError& error);

}  // namespace orlimbex
