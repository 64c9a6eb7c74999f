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

// The statement that first brings osascript to the front, before an
// AppleScript dialog (the PIN's). Since macOS 14 the system may decline it:
// the approval dialog stands at the floating level instead (below).
inline constexpr std::string_view kActivateStatement = "activate";

// The JavaScript string literal that denotes text: a JSON string (quotes,
// backslashes, control characters, U+2028 and U+2029 escaped), which no text
// can end.
std::string javaScriptString(std::string_view text);

// The script that osascript runs, in JavaScript for Automation (osascript
// -l JavaScript): an AppKit alert with the title, the whole message, the
// caution icon and the buttons refuse (the first, the default that Return
// presses) then approve, at the floating window level. Its value, which
// osascript prints, is "button returned:" and the clicked button's label.
//
// Why an AppKit alert at the floating level rather than AppleScript's
// `activate` then `display dialog`: since macOS 14, activating an
// application is a request the system may decline (it is granted to the
// application the person is using), so osascript's dialog could open behind
// the browser that asked for it. A window's level is not a request: a
// window at the floating level stays above every application's normal
// windows, active or not, on macOS 13 too. Its hidesOnDeactivate is turned
// off (an alert's panel hides when its application is not active), and the
// activation is still asked for, so that the keyboard reaches the alert when
// the system grants it; when it does not, the keyboard stays with the
// program the person was using, and a click answers.
std::string osascriptScript(std::string_view origin, DeskLanguage language);

// "osascript", "-l", "JavaScript", "-e", the script.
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
