// Linux and macOS: the PIN dialog is a program run as the approval dialog
// is (zenity, osascript), its output read through a pipe and wiped.
#include "base/log.h"
#include "dialog/dialog.h"
#include "dialog/pin_dialog.h"

namespace ordivex {

namespace {

std::vector<std::string> pinArgv(const PinPrompt& prompt, DeskLanguage language);
std::vector<std::string> blockedArgv(std::string_view holder, DeskLanguage language);
PinAnswer pinAnswer(ProcessOutcome& outcome, DeskLanguage language);

#if defined(__APPLE__)
std::vector<std::string> pinArgv(const PinPrompt& prompt, DeskLanguage language) {
  return osascriptPinArgv(prompt, language);
}
std::vector<std::string> blockedArgv(std::string_view holder, DeskLanguage language) {
  return osascriptBlockedArgv(holder, language);
}
PinAnswer pinAnswer(ProcessOutcome& outcome, DeskLanguage language) {
  return osascriptPinAnswer(outcome, language);
}
#else
std::vector<std::string> pinArgv(const PinPrompt& prompt, DeskLanguage language) {
  return zenityPinArgv(prompt, language);
}
std::vector<std::string> blockedArgv(std::string_view holder, DeskLanguage language) {
  return zenityBlockedArgv(holder, language);
}
PinAnswer pinAnswer(ProcessOutcome& outcome, DeskLanguage) { return zenityPinAnswer(outcome); }
#endif

}  // namespace

PinAnswer askPin(const PinPrompt& prompt, const GiveUp& giveUp, std::chrono::milliseconds limit) {
  const DeskLanguage language = deskLanguage();
  Expected<RunResult> run = runWithLimit(pinArgv(prompt, language), limit, giveUp);
  PinAnswer answer;
  if (!run) {
    logLine(unavailableLine(run.error().text));
    answer.reply = PinReply::unavailable;
    return answer;
  }
  if (run->end == RunEnd::stopped && giveUp && giveUp()) {
    answer.reply = PinReply::gone;
    return answer;
  }
  if (run->end != RunEnd::finished) return answer;
  return pinAnswer(run->outcome, language);
}

void tellPinBlocked(std::string_view holder, const GiveUp& giveUp,
                    std::chrono::milliseconds limit) {
  const DeskLanguage language = deskLanguage();
  Expected<RunResult> run = runWithLimit(blockedArgv(holder, language), limit, giveUp);
  if (!run) logLine(unavailableLine(run.error().text));
}

}  // namespace ordivex
