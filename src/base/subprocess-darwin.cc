// macOS: no pipe2; posix_spawn closes every other descriptor on request.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include "base/subprocess.h"

namespace ordivex {

// The service starts no other program while a dialog is being started (one
// dialog at a time), so nothing can inherit the ends between pipe() and
// fcntl().
int openPipeCloexec(int fds[2]) {
  if (::pipe(fds) != 0) return -1;
  for (int i = 0; i < 2; ++i) {
    if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
      const int err = errno;
      ::close(fds[0]);
      ::close(fds[1]);
      errno = err;
      return -1;
    }
  }
  return 0;
}

const short kPlatformSpawnFlags = POSIX_SPAWN_CLOEXEC_DEFAULT;

}  // namespace ordivex
