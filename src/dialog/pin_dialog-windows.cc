// Windows: no PIN dialog of the service's own yet; the paths that need the
// PIN answer that the dialog is unavailable, and no PIN is ever asked for.
#include "base/log.h"
#include "dialog/dialog.h"
#include "dialog/pin_dialog.h"

namespace ordivex {

PinAnswer askPin(const PinPrompt&, const GiveUp&, std::chrono::milliseconds) {
  logLine(unavailableLine("no PIN dialog on Windows"));
  PinAnswer answer;
  answer.reply = PinReply::unavailable;
  return answer;
}

std::unique_ptr<PinPadNotice> showPinPadNotice(const PinPrompt&, std::chrono::milliseconds) {
  return nullptr;
}

void tellPinBlocked(std::string_view, const GiveUp&, std::chrono::milliseconds) {}

}  // namespace ordivex
