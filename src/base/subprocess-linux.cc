// Linux: pipe2 opens both ends close-on-exec in the same call.
#include <fcntl.h>
#include <unistd.h>

#include "base/subprocess.h"

namespace ordivex {

int openPipeCloexec(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }

// Every descriptor of the service is opened close-on-exec in the same call.
const short kPlatformSpawnFlags = 0;

}  // namespace ordivex
