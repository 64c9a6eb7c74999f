// The dialog as a program of its own (osascript, zenity), on POSIX systems.
#include "base/log.h"
#include "dialog/dialog.h"

namespace ordivex {

bool askWithProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                    const GiveUp& giveUp,
                    const std::function<bool(const ProcessOutcome&)>& approved) {
  const Expected<RunResult> run = runWithLimit(argv, limit, giveUp);
  if (!run) {
    logLine(unavailableLine(run.error().text));
    return false;
  }
  return run->end == RunEnd::finished && approved(run->outcome);
}

}  // namespace ordivex
