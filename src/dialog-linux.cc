// Linux has no osascript: zenity shows the same question.
#include <fcntl.h>
#include <unistd.h>

#include "dialog.h"
#include "dialog_script.h"

namespace ordivex {

int openPipeCloexec(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }

// Every descriptor of the service is opened close-on-exec in the same call.
const short kPlatformSpawnFlags = 0;

bool demanderAutorisation(std::string_view origin, std::chrono::milliseconds limit) {
  return askWithProgram(zenityArgv(origin), limit, zenityApproved);
}

}  // namespace ordivex
