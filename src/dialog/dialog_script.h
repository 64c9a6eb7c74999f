// The command lines that show the approval dialog, built from its texts in
// messages.h: osascript on macOS, zenity elsewhere. Plain functions, the same
// on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/messages.h"
#include "dialog/dialog_process.h"

namespace ordivex {

// The message for the origin, taken exactly as received.
std::string dialogMessage(std::string_view origin);

// The AppleScript string literal that denotes text: backslashes doubled, then
// double quotes escaped, then the whole between double quotes.
std::string citerAppleScript(std::string_view text);

// The whole statement that osascript runs for the origin.
std::string osascriptScript(std::string_view origin);

// "osascript", "-e", the statement.
std::vector<std::string> osascriptArgv(std::string_view origin);

// zenity's question dialog with the same title, message and buttons; Return
// refuses, and the message is shown as plain text, never as markup.
std::vector<std::string> zenityArgv(std::string_view origin);

// osascript approves only when it exited with status 0 and its output is the
// one line naming "Autoriser" as the clicked button.
bool osascriptApproved(const ProcessOutcome& outcome);

// zenity approves only when it exited with status 0 ("Autoriser" clicked).
bool zenityApproved(const ProcessOutcome& outcome);

}  // namespace ordivex
