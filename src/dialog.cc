#include "dialog.h"

#include "log.h"

namespace ordivex {

std::string unavailableLine(std::string_view failure) {
  std::string line = "[ordivex] dialogue d'autorisation indisponible (";
  line.append(failure);
  line.append(") — refus");
  return line;
}

bool askWithProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                    bool (*approved)(const ProcessOutcome&)) {
  const Expected<RunResult> run = runWithLimit(argv, limit);
  if (!run) {
    logLine(unavailableLine(run.error().text));
    return false;
  }
  return run->end == RunEnd::kFinished && approved(run->outcome);
}

}  // namespace ordivex
