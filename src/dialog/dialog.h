// The approval dialog: asks the person at the desk whether a web origin may
// read the identity card.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dialog/dialog_process.h"

namespace ordivex {

// How long the person has to answer, counted from the dialog's start.
inline constexpr std::chrono::milliseconds kDialogLimit = std::chrono::seconds(90);

// Shows the dialog for origin, in the desk's language (deskLanguage), and blocks until the person
// answers, the dialog fails, the limit passes or giveUp says the asker has gone (the dialog is then
// closed). True only for an explicit approval. When the dialog program cannot be started, logs the
// unavailable line and refuses. One definition per platform.
bool askApproval(std::string_view origin, const GiveUp& giveUp = {},
                 std::chrono::milliseconds limit = kDialogLimit);

// The unavailable line for a start failure's text.
std::string unavailableLine(std::string_view failure);

// What the platform files share: run the dialog program, log a start failure,
// and let `approved` judge a finished outcome; a timed out or stopped dialog
// refuses.
bool askWithProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                    const GiveUp& giveUp,
                    const std::function<bool(const ProcessOutcome&)>& approved);

}  // namespace ordivex
