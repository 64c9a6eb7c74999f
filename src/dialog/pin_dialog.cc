/*
 * Words the PIN dialog and its notices, turns each into a zenity or osascript command line, and
 * reads the finished program's output back into a PinAnswer. The message is put together once, in
 * pinMessage or pinBlockedMessage, and each command line then quotes or escapes it as its program
 * needs. Nothing here starts a program or keeps state between calls. A command line and the parser
 * of its answer belong together: the osascript parser expects the very OK label that the script
 * was given, so both need the same language.
 */
#include "dialog/pin_dialog.h"

#include <cstdio>

#include "dialog/dialog_script.h"
#include "dialog/dialog_texts.h"

namespace ordivex {

namespace {

// The template with each "%s" replaced by the next value, in order; a "%s"
// inside a value stays.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] == 's' && next != values.end()) {
      out.append(*next++);
      ++i;
    } else {
      out.push_back(tmpl[i]);
    }
  }
  return out;
}

// The template must contain "%d". For "Wrong PIN: %d tries left." and 2, at is 11 and the rest
// resumes at 13, giving "Wrong PIN: 2 tries left."
std::string withTries(std::string_view tmpl, int tries) {
  const std::size_t at = tmpl.find("%d");
  std::string out(tmpl.substr(0, at));
  out += std::to_string(tries);
  out.append(tmpl.substr(at + 2));
  return out;
}

// "my_desk" becomes "my__desk", which the label shows as "my_desk". Going byte by byte is fine for
// accents: no byte of a multi-byte UTF-8 character equals "_".
std::string mnemonicSafe(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

}  // namespace

std::string pinMessage(const PinPrompt& prompt, DeskLanguage language) {
  const PinTexts& t = pinTexts(language);
  std::string message;
  // This tests that a count is present, not that it is above zero: 0 would be shown too. A wrong
  // PIN goes before a badly formed one, so with both set only the tries are told.
  if (prompt.triesLeft) {
    message = withTries(t.wrongPin, *prompt.triesLeft) + "\n\n";
  } else if (prompt.badForm) {
    message = std::string(t.badForm) + "\n\n";
  }
  // The values go in by position, so the templates of every language must name the origin, the
  // holder and then the fingerprint in this order.
  message += prompt.purpose == PinPurpose::authenticate
                 ? fill(t.authenticate, {prompt.origin, prompt.holder})
                 : fill(t.sign, {prompt.origin, prompt.holder, prompt.fingerprint});
  message += "\n\n";
  message += prompt.onPad ? t.typeOnPad : t.typePin;
  return message;
}

std::string pinBlockedMessage(std::string_view holder, DeskLanguage language) {
  return fill(pinTexts(language).blocked, {holder});
}

std::vector<std::string> zenityPinArgv(const PinPrompt& prompt, DeskLanguage language) {
  const PinTexts& t = pinTexts(language);
  return {
      "zenity",
      "--entry",
      "--hide-text",
      "--title=" + std::string(t.title),
      "--text=" + mnemonicSafe(pinMessage(prompt, language)),
      "--ok-label=" + std::string(t.ok),
      "--cancel-label=" + std::string(t.cancel),
  };
}

// Unlike in the entry dialog, underscores are not doubled here; --no-markup has the message shown
// as plain text, so a "<" or "&" in the holder's name is not read as markup.
std::vector<std::string> zenityBlockedArgv(std::string_view holder, DeskLanguage language) {
  const PinTexts& t = pinTexts(language);
  return {
      "zenity",
      "--error",
      "--title=" + std::string(t.title),
      "--text=" + pinBlockedMessage(holder, language),
      "--no-markup",
  };
}

std::vector<std::string> zenityPadArgv(const PinPrompt& prompt, DeskLanguage language) {
  const PinTexts& t = pinTexts(language);
  return {
      "zenity",
      "--info",
      "--title=" + std::string(t.title),
      "--text=" + pinMessage(prompt, language),
      "--no-markup",
      "--ok-label=" + std::string(t.ok),
  };
}

std::vector<std::string> osascriptPadArgv(const PinPrompt& prompt, DeskLanguage language) {
  const PinTexts& t = pinTexts(language);
  // citerAppleScript makes each text a quoted AppleScript string, so the origin and the holder
  // stay data within the script.
  std::string s = "display dialog " + citerAppleScript(pinMessage(prompt, language));
  s += " with title " + citerAppleScript(t.title);
  s += " buttons {" + citerAppleScript(t.ok) + "} default button 1 with icon caution";
  return {"osascript", "-e", std::string(kActivateStatement), "-e", s};
}

std::vector<std::string> osascriptPinArgv(const PinPrompt& prompt, DeskLanguage language) {
  const PinTexts& t = pinTexts(language);
  const std::string cancel = citerAppleScript(t.cancel);
  std::string s = "display dialog " + citerAppleScript(pinMessage(prompt, language));
  s += " default answer \"\" with hidden answer";
  s += " with title " + citerAppleScript(t.title);
  s += " buttons {" + cancel + "," + citerAppleScript(t.ok) + "}";
  // The default and the cancel button are given by label, the same quoted string as in the button
  // list. Return thus cancels, and osascript then ends with a non-zero status, which
  // osascriptPinAnswer takes as cancelled.
  s += " default button " + cancel + " cancel button " + cancel + " with icon caution";
  return {"osascript", "-e", std::string(kActivateStatement), "-e", s};
}

std::vector<std::string> osascriptBlockedArgv(std::string_view holder, DeskLanguage language) {
  const PinTexts& t = pinTexts(language);
  std::string s = "display dialog " + citerAppleScript(pinBlockedMessage(holder, language));
  s += " with title " + citerAppleScript(t.title);
  s += " buttons {" + citerAppleScript(t.ok) + "} default button 1 with icon stop";
  return {"osascript", "-e", std::string(kActivateStatement), "-e", s};
}

PinAnswer zenityPinAnswer(ProcessOutcome& outcome) {
  PinAnswer answer;
  // Anything but a normal exit with status 0 and output read without failure leaves the default
  // reply, cancelled, so part of a PIN is never taken for a whole one.
  if (outcome.exited && outcome.status == 0 && !outcome.outputFailed) {
    std::string& typed = outcome.output;
    // zenity ends the line with a newline that is not part of the PIN. One at most is removed, and
    // an empty entry still counts as typed.
    if (!typed.empty() && typed.back() == '\n') typed.pop_back();
    answer.reply = PinReply::typed;
    answer.pin = Secret(typed);
  }
  // Outside the if, so that the output of a refused or killed run is wiped too. The PIN has to be
  // taken before this, as typed refers to the same string.
  wipe(outcome.output);
  return answer;
}

PinAnswer osascriptPinAnswer(ProcessOutcome& outcome, DeskLanguage language) {
  PinAnswer answer;
  if (outcome.exited && outcome.status == 0 && !outcome.outputFailed) {
    const std::string prefix =
        "button returned:" + std::string(pinTexts(language).ok) + ", text returned:";
    std::string& line = outcome.output;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    // For "button returned:OK, text returned:4321" the prefix is 34 characters long and the PIN is
    // what follows. Another button's label, or a line shorter than the prefix, does not match and
    // stays cancelled.
    if (line.compare(0, prefix.size(), prefix) == 0) {
      std::string typed = line.substr(prefix.size());
      answer.reply = PinReply::typed;
      answer.pin = Secret(typed);
    }
  }
  wipe(outcome.output);
  return answer;
}

}  // namespace ordivex
