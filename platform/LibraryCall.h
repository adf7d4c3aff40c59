// The calling convention of functions a foreign library exports for the driver (the kernel's tag
// library): the platform's standard one. On 32-bit Windows that is __stdcall, which the caller
// and the library must agree on or the stack is left unbalanced after every call; elsewhere
// there is only one convention.
#pragma once

#if defined(_WIN32) && defined(__i386__)
#define ORLIMBEX_LIBRARY_CALL __stdcall
#else
#define ORLIMBEX_LIBRARY_CALL
#endif
