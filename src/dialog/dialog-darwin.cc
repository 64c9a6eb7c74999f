// macOS: the dialog is an AppKit alert that osascript shows from JavaScript
// for Automation, at the floating window level, so that it opens above the
// browser that asked (dialog_script.h says why).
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
