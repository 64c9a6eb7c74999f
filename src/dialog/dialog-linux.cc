// Linux has no osascript: zenity shows the same question.
#include "dialog/dialog.h"
#include "dialog/dialog_script.h"

namespace ordivex {

bool askApproval(std::string_view origin, const GiveUp& giveUp, std::chrono::milliseconds limit) {
  return askWithProgram(zenityArgv(origin, deskLanguage()), limit, giveUp, zenityApproved);
}

}  // namespace ordivex
