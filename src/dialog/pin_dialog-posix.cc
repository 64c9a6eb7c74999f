// Linux and macOS: the PIN dialog is a program run as the approval dialog
// is (zenity, osascript), its output read through a pipe and wiped.
#include "base/log.h"
#include "dialog/dialog.h"
#include "dialog/pin_dialog.h"

namespace ordivex {

namespace {

// Declared ahead of the #if so that both platform branches define the same functions and the code
// below calls them without a platform test of its own.
std::vector<std::string> pinArgv(const PinPrompt& prompt, DeskLanguage language);
std::vector<std::string> blockedArgv(std::string_view holder, DeskLanguage language);
std::vector<std::string> padArgv(const PinPrompt& prompt, DeskLanguage language);
PinAnswer pinAnswer(ProcessOutcome& outcome, DeskLanguage language);

#if defined(__APPLE__)
std::vector<std::string> pinArgv(const PinPrompt& prompt, DeskLanguage language) {
  return osascriptPinArgv(prompt, language);
}
std::vector<std::string> blockedArgv(std::string_view holder, DeskLanguage language) {
  return osascriptBlockedArgv(holder, language);
}
std::vector<std::string> padArgv(const PinPrompt& prompt, DeskLanguage language) {
  return osascriptPadArgv(prompt, language);
}
// osascript's output names the button by its label, so the parser needs the language the dialog
// was shown in.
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
std::vector<std::string> padArgv(const PinPrompt& prompt, DeskLanguage language) {
  return zenityPadArgv(prompt, language);
}
// The language goes unused here: for zenity the exit status tells OK from Cancel, not a label.
PinAnswer pinAnswer(ProcessOutcome& outcome, DeskLanguage) { return zenityPinAnswer(outcome); }
#endif

// The notice's program, stopped (killed and reaped by its waiter) when the
// notice goes.
class ProgramNotice final : public PinPadNotice {
 public:
  // The run must not be null, since the destructor calls stop() on it unchecked; showPinPadNotice
  // gets here only once the start has succeeded.
  explicit ProgramNotice(std::shared_ptr<ProgramRun> run) : run_(std::move(run)) {}
  ~ProgramNotice() override { run_->stop(); }

 private:
  std::shared_ptr<ProgramRun> run_;
};

}  // namespace

// Returns as soon as the program has started. The notice lives as long as the returned pointer, so
// a caller that drops the result closes it at once. A failed start is logged and gives null.
std::unique_ptr<PinPadNotice> showPinPadNotice(const PinPrompt& prompt,
                                               std::chrono::milliseconds limit) {
  auto run = startRun(padArgv(prompt, deskLanguage()), limit);
  if (!run) {
    logLine(unavailableLine(run.error().text));
    return nullptr;
  }
  return std::make_unique<ProgramNotice>(std::move(*run));
}

// The language is read once and used for both the command line and the answer: osascriptPinAnswer
// looks for the same OK label that osascriptPinArgv put on the button.
PinAnswer askPin(const PinPrompt& prompt, const GiveUp& giveUp, std::chrono::milliseconds limit) {
  const DeskLanguage language = deskLanguage();
  Expected<RunResult> run = runWithLimit(pinArgv(prompt, language), limit, giveUp);
  PinAnswer answer;
  if (!run) {
    logLine(unavailableLine(run.error().text));
    answer.reply = PinReply::unavailable;
    return answer;
  }
  // giveUp is asked again to learn why the run was stopped: only when it says yes is the reply
  // gone. It may be empty, hence the test before the call.
  if (run->end == RunEnd::stopped && giveUp && giveUp()) {
    answer.reply = PinReply::gone;
    return answer;
  }
  // The other unfinished runs keep PinAnswer's defaults, cancelled with no PIN; their output is
  // not parsed.
  if (run->end != RunEnd::finished) return answer;
  return pinAnswer(run->outcome, language);
}

// How the run ended does not matter, as the notice asks nothing; only a failure to start it is
// logged.
void tellPinBlocked(std::string_view holder, const GiveUp& giveUp,
                    std::chrono::milliseconds limit) {
  const DeskLanguage language = deskLanguage();
  Expected<RunResult> run = runWithLimit(blockedArgv(holder, language), limit, giveUp);
  if (!run) logLine(unavailableLine(run.error().text));
}

}  // namespace ordivex
