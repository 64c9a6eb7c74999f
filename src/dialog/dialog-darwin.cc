// macOS: the dialog is an AppleScript display dialog run by osascript, which
// first brings itself to the front.
#include "dialog/dialog.h"
#include "dialog/dialog_script.h"

namespace ordivex {

bool askApproval(std::string_view origin, const GiveUp& giveUp, std::chrono::milliseconds limit) {
  const DeskLanguage language = deskLanguage();
  return askWithProgram(
      osascriptArgv(origin, language), limit, giveUp,
      [language](const ProcessOutcome& o) { return osascriptApproved(o, language); });
}

std::shared_ptr<Approval> startApproval(std::string_view origin, std::chrono::milliseconds limit) {
  const DeskLanguage language = deskLanguage();
  return startWithProgram(
      osascriptArgv(origin, language), limit,
      [language](const ProcessOutcome& o) { return osascriptApproved(o, language); });
}

}  // namespace ordivex
