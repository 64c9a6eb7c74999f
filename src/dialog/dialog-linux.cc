// Linux has no osascript: zenity shows the same question, on the display of
// the person's session as the user manager has it when the dialog opens
// (a service started with the user manager may have started before the
// session gave it one).
#include <optional>

#include "dialog/dialog.h"
#include "dialog/dialog_script.h"
#include "dialog/session_display.h"

namespace ordivex {

namespace {

// How long the user manager may take to tell its environment.
constexpr std::chrono::seconds kManagerAsk{3};

// The dialog's environment: the service's own, with the display of the
// session when the user manager started the service and tells it; nothing
// (the service's own) otherwise.
std::optional<std::vector<std::string>> sessionEnvironment() {
  if (!startedByUserManager()) return std::nullopt;
  const Expected<DisplayVariables> session = userManagerDisplay(kManagerAsk);
  if (!session) return std::nullopt;
  return withSessionDisplay(ownEnvironment(), *session);
}

}  // namespace

std::shared_ptr<Approval> startApproval(std::string_view origin, std::chrono::milliseconds limit) {
  std::vector<std::string> argv = zenityArgv(origin, deskLanguage());
  if (!startedByUserManager()) {
    return startWithProgram(argv, limit, zenityApproved, zenityUnavailable);
  }
  return startDeferred(
      [argv = std::move(argv), limit] {
        const auto env = sessionEnvironment();
        return startWithProgram(argv, limit, zenityApproved, zenityUnavailable,
                                env ? &*env : nullptr);
      },
      limit, kManagerAsk);
}

}  // namespace ordivex
