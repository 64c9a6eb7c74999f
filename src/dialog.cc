#include "dialog.h"

#include "log.h"
#include "messages.h"

namespace ordivex {

std::string unavailableLine(std::string_view failure) {
  std::string line(kLogDialogUnavailable);
  line.append(failure);
  line.append(kLogDialogUnavailableEnd);
  return line;
}

bool askWithProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                    const GiveUp& giveUp, bool (*approved)(const ProcessOutcome&)) {
  const Expected<RunResult> run = runWithLimit(argv, limit, giveUp);
  if (!run) {
    logLine(unavailableLine(run.error().text));
    return false;
  }
  return run->end == RunEnd::kFinished && approved(run->outcome);
}

}  // namespace ordivex
