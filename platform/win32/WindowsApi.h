// The Windows API for the driver's own sources. windows.h renames SendMessage and PostMessage
// by macro to their A or W forms, which would also rename the driver's platform functions of
// those names in any source that sees both; the driver calls the A forms by their full names.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef SendMessage
#undef PostMessage
