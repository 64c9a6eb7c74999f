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
  const RunResult run = runWithLimit(argv, limit);
  switch (run.end) {
    case RunEnd::kFinished:
      return approved(run.outcome);
    case RunEnd::kTimedOut:
      return false;
    case RunEnd::kStartFailed:
      logLine(unavailableLine(run.error));
      return false;
  }
  return false;
}

}  // namespace ordivex
