/* Included first in every file of the macOS compile check, to make this
 * system's headers look like macOS's where the macOS files could tell the
 * difference: what macOS declares beyond them is added, and the Linux calls
 * and flags that macOS lacks are poisoned, so that any use fails. A macOS
 * header that differs in shape gets a stand-in of its own beside this file. */
#ifndef ORDIVEX_STUB_DARWIN_EXTRAS_H
#define ORDIVEX_STUB_DARWIN_EXTRAS_H

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

/* <sys/socket.h>: a socket option that turns SIGPIPE on writes to a closed
 * peer into EPIPE for that socket. */
#ifndef SO_NOSIGPIPE
#define SO_NOSIGPIPE 0x1022
#endif

/* <spawn.h>: an Apple flag; only the descriptors named by file actions are
 * inherited. */
#ifndef POSIX_SPAWN_CLOEXEC_DEFAULT
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
#endif

/* Linux only. */
#undef SOCK_CLOEXEC
#undef SOCK_NONBLOCK
#undef MSG_NOSIGNAL
#pragma GCC poison pipe2 accept4 dup3 close_range getauxval SOCK_CLOEXEC SOCK_NONBLOCK MSG_NOSIGNAL

#endif
