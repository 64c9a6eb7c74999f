// macOS: the dialog is an AppleScript display dialog run by osascript, which
// first brings itself to the front.
#include "dialog/dialog.h"
#include "dialog/dialog_script.h"

namespace ordivex {

std::shared_ptr<Approval> startApproval(std::string_view origin, std::chrono::milliseconds limit) {
  const DeskLanguage language = deskLanguage();
  return startWithProgram(
      osascriptArgv(origin, language), limit,
      [language](const ProcessOutcome& o) { return osascriptApproved(o, language); },
      osascriptUnavailable);
}

}  // namespace ordivex
