// The PIN dialog: the holder types the card's PIN for a page that asked to
// prove who they are, or to sign. Shown only to a paired origin, one dialog
// at a time (the caller holds the lock it shares with the approval dialog),
// in the desk's language, naming the origin and the holder read from the
// card; "Cancel" answers nothing. What was typed is handed over as a Secret
// and every copy of it is wiped.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "base/subprocess.h"
#include "dialog/desk_language.h"

namespace ordivex {

enum class PinPurpose { authenticate, sign };

struct PinPrompt {
  std::string origin;
  std::string holder;  // "Élise Anaïs Lemaître", as the card holds it
  PinPurpose purpose = PinPurpose::authenticate;
  std::string fingerprint;  // sign: the first bytes of the hash, in hex
  // The last PIN typed was wrong: the tries the card has left.
  std::optional<int> triesLeft;
  // The last PIN typed was not 4 to 12 digits (never sent to the card).
  bool badForm = false;
  // The reader has a PIN pad: the holder types the PIN there, and the
  // dialog only says so.
  bool onPad = false;
};

enum class PinReply {
  typed,        // the holder typed a PIN and chose OK
  cancelled,    // Cancel, the window closed, or no answer within the limit
  unavailable,  // the dialog could not be shown
  gone,         // the page that asked went away; the dialog was closed
};

struct PinAnswer {
  PinReply reply = PinReply::cancelled;
  Secret pin;  // typed only
};

// How long the holder has to type the PIN, from the dialog's start.
inline constexpr std::chrono::milliseconds kPinDialogLimit = std::chrono::seconds(90);

// The dialog's message.
std::string pinMessage(const PinPrompt& prompt, DeskLanguage language);
// The message of the notice that the card's PIN is blocked.
std::string pinBlockedMessage(std::string_view holder, DeskLanguage language);

// zenity's entry with a hidden text; the message as plain text (a "_" is
// doubled: the label takes one as a mnemonic).
std::vector<std::string> zenityPinArgv(const PinPrompt& prompt, DeskLanguage language);
std::vector<std::string> zenityBlockedArgv(std::string_view holder, DeskLanguage language);
// osascript's display dialog with a hidden answer; Cancel the default and
// cancel button.
std::vector<std::string> osascriptPinArgv(const PinPrompt& prompt, DeskLanguage language);
std::vector<std::string> osascriptBlockedArgv(std::string_view holder, DeskLanguage language);

// The answer of a finished zenity run (exit 0: the line typed) or
// osascript run ("button returned:OK, text returned:<PIN>"); the outcome's
// output is wiped.
PinAnswer zenityPinAnswer(ProcessOutcome& outcome);
PinAnswer osascriptPinAnswer(ProcessOutcome& outcome, DeskLanguage language);

// Shows the dialog and blocks until the holder answers, the limit passes or
// giveUp says the page has gone. One definition per platform.
PinAnswer askPin(const PinPrompt& prompt, const GiveUp& giveUp,
                 std::chrono::milliseconds limit = kPinDialogLimit);

// zenity's notice (an information dialog, no entry) and osascript's, for
// a PIN typed on the reader's PIN pad.
std::vector<std::string> zenityPadArgv(const PinPrompt& prompt, DeskLanguage language);
std::vector<std::string> osascriptPadArgv(const PinPrompt& prompt, DeskLanguage language);

// The notice shown while the reader's PIN pad waits for the PIN: it takes
// nothing in, and closes when this goes (the reader has answered).
class PinPadNotice {
 public:
  virtual ~PinPadNotice() = default;
};

// Shows the notice without waiting for it; none when it cannot be shown
// (the PIN pad works without it). One definition per platform.
std::unique_ptr<PinPadNotice> showPinPadNotice(const PinPrompt& prompt,
                                               std::chrono::milliseconds limit = kPinDialogLimit);

// Tells the holder that the card's PIN is blocked; blocks until they close
// the notice, the limit passes or giveUp says so. One definition per platform.
void tellPinBlocked(std::string_view holder, const GiveUp& giveUp,
                    std::chrono::milliseconds limit = kPinDialogLimit);

}  // namespace ordivex
