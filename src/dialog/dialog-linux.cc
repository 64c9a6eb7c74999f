// Linux has no osascript: zenity shows the same question.
#include "dialog/dialog.h"
#include "dialog/dialog_script.h"

namespace ordivex {

std::shared_ptr<Approval> startApproval(std::string_view origin, std::chrono::milliseconds limit) {
  return startWithProgram(zenityArgv(origin, deskLanguage()), limit, zenityApproved);
}

}  // namespace ordivex
