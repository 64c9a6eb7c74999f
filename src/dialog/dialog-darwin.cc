// macOS: the dialog is one AppleScript statement run by osascript.
#include "dialog/dialog.h"
#include "dialog/dialog_script.h"

namespace ordivex {

bool askApproval(std::string_view origin, const GiveUp& giveUp, std::chrono::milliseconds limit) {
  return askWithProgram(osascriptArgv(origin), limit, giveUp, osascriptApproved);
}

}  // namespace ordivex
