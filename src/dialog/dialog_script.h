// The command lines that show the approval dialog, built from its texts in
// the desk's language (dialog_texts.h): osascript on macOS, zenity elsewhere.
// Plain functions, the same on every platform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/subprocess.h"
#include "dialog/desk_language.h"

namespace ordivex {

// The message for the origin, taken exactly as received: the first
// paragraph with the origin, two line feeds, the second paragraph.
std::string dialogMessage(std::string_view origin, DeskLanguage language);

// The AppleScript string literal that denotes text: backslashes doubled, then
// double quotes escaped, then the whole between double quotes.
std::string citerAppleScript(std::string_view text);

// The display dialog statement that osascript runs for the origin: the
// quoted message, the title, the buttons refuse then approve, refuse the
// default, the caution icon. In French, the designed statement byte for byte.
std::string osascriptScript(std::string_view origin, DeskLanguage language);

// The statement that first brings osascript to the front, so that the dialog
// opens above the browser that asked rather than behind it.
inline constexpr std::string_view kActivateStatement = "activate";

// "osascript", "-e", "activate", "-e", the display dialog statement: two
// lines of one script, run in order.
std::vector<std::string> osascriptArgv(std::string_view origin, DeskLanguage language);

// zenity's question dialog with the same title, message and buttons; Return
// refuses, and the message is shown as plain text, never as markup.
std::vector<std::string> zenityArgv(std::string_view origin, DeskLanguage language);

// osascript approves only when it exited with status 0 and its output is the
// one line naming the language's approving button as the clicked one.
bool osascriptApproved(const ProcessOutcome& outcome, DeskLanguage language);

// zenity approves only when it exited with status 0 (its OK button, which
// carries the approving label, clicked).
bool zenityApproved(const ProcessOutcome& outcome);

// zenity that could not show its window: the error it wrote, or the empty
// text. zenity is a GTK program, and GTK's gtk_init "will terminate your
// program if it was unable to initialize the windowing system": it writes
// "cannot open display: <name>" and exits with status 1, the status of the
// cancel button too. zenity's own failures exit with status 255 (its -1).
std::string zenityUnavailable(const ProcessOutcome& outcome);

// osascript exits with status 0 whichever button is clicked: any other
// status is a script that did not run, and its error (the last line it
// wrote on standard error) is the text; else the empty text.
std::string osascriptUnavailable(const ProcessOutcome& outcome);

}  // namespace ordivex
