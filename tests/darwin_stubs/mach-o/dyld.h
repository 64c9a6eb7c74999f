/* Stand-in for macOS's <mach-o/dyld.h>, for compiling the service's macOS
 * files elsewhere; never linked or run. Only what the service uses. */
#ifndef ORDIVEX_STUB_MACH_O_DYLD_H
#define ORDIVEX_STUB_MACH_O_DYLD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the path of the main executable and its NUL into buf and returns 0;
 * when *bufsize is too small, sets it to the size needed and returns -1. */
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);

#ifdef __cplusplus
}
#endif

#endif
