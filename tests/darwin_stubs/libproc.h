/* Stand-in for macOS's <libproc.h>: the calls that list a user's processes
 * and the descriptors and sockets of one, as Apple's header declares them.
 * Each returns the bytes it wrote into the buffer (with a null buffer, the
 * size it needs), or 0 or less on failure. */
#ifndef ORDIVEX_STUB_LIBPROC_H
#define ORDIVEX_STUB_LIBPROC_H

#include <stdint.h>
#include <sys/proc_info.h>

#ifdef __cplusplus
extern "C" {
#endif

int proc_listpids(uint32_t type, uint32_t typeinfo, void* buffer, int buffersize);
int proc_pidinfo(int pid, int flavor, uint64_t arg, void* buffer, int buffersize);
int proc_pidfdinfo(int pid, int fd, int flavor, void* buffer, int buffersize);

#ifdef __cplusplus
}
#endif

#endif
