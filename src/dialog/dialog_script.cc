/*
 * Builds the argument lists that put the approval question to the user through osascript or
 * zenity, then turns the finished program's outcome into an approval, a refusal or an error text.
 * Both dialogs carry the same message, made by putting the origin into the language's template.
 * With osascript the button labels go out inside the script and come back on standard output, so
 * the script and the check of its outcome must be given the same language.
 */
#include "dialog/dialog_script.h"

#include "base/json_writer.h"
#include "dialog/dialog_texts.h"

namespace ordivex {

namespace {

// The template with its one "%s" replaced by value; a "%s" inside value stays.
std::string fill(std::string_view tmpl, std::string_view value) {
  // tmpl must hold a "%s": its position cuts the template in two, and the 2 skips the placeholder
  // itself. With "%s wants" and "X", at is 0, the head is empty and the tail is " wants".
  const std::size_t at = tmpl.find("%s");
  std::string out;
  out.reserve(tmpl.size() - 2 + value.size());
  out.append(tmpl.substr(0, at));
  out.append(value);
  out.append(tmpl.substr(at + 2));
  return out;
}

}  // namespace

std::string dialogMessage(std::string_view origin, DeskLanguage language) {
  const DialogTexts& t = dialogTexts(language);
  std::string message = fill(t.firstParagraph, origin);
  message += "\n\n";
  message += t.secondParagraph;
  return message;
}

std::string citerAppleScript(std::string_view text) {
  std::string doubled;
  doubled.reserve(text.size() + 2);
  // For the text \" this pass gives \\" and the next one \\\", so the quote stays escaped. In the
  // other order the backslash added for the quote would itself be doubled, and the quote would end
  // the literal early.
  for (const char c : text) {
    if (c == '\\') doubled.push_back('\\');
    doubled.push_back(c);
  }
  std::string out;
  out.reserve(doubled.size() + 2);
  out.push_back('"');
  for (const char c : doubled) {
    if (c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string javaScriptString(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

std::string osascriptScript(std::string_view origin, DeskLanguage language) {
  const DialogTexts& t = dialogTexts(language);
  const std::string refuse = javaScriptString(t.refuse);
  const std::string approve = javaScriptString(t.approve);
  // AppKit's values: NSAlertStyleCritical 2 (the caution icon),
  // NSFloatingWindowLevel 3, NSApplicationActivationPolicyAccessory 1 (no
  // Dock icon), NSAlertSecondButtonReturn 1001 (the second button added).
  std::string s = "ObjC.import(\"AppKit\");\n";
  s += "var app = $.NSApplication.sharedApplication;\n";
  s += "app.setActivationPolicy(1);\n";
  s += "var alert = $.NSAlert.alloc.init;\n";
  s += "alert.setMessageText(" + javaScriptString(t.title) + ");\n";
  s += "alert.setInformativeText(" + javaScriptString(dialogMessage(origin, language)) + ");\n";
  s += "alert.setAlertStyle(2);\n";
  s += "alert.addButtonWithTitle(" + refuse + ");\n";
  s += "alert.addButtonWithTitle(" + approve + ");\n";
  // In JavaScript for Automation, naming a method that takes no arguments calls it: this line lays
  // the alert out, and alert.runModal below opens it. The layout comes after the texts and buttons
  // it has to place.
  s += "alert.layout;\n";
  s += "alert.window.setLevel(3);\n";
  s += "alert.window.setHidesOnDeactivate(false);\n";
  s += "app.activateIgnoringOtherApps(true);\n";
  // The last expression is the script's value. Only 1001 gives the approving label; 1000, or
  // another code, gives the refusing one.
  s += "\"button returned:\" + (alert.runModal == 1001 ? " + approve + " : " + refuse + ");\n";
  return s;
}

std::vector<std::string> osascriptArgv(std::string_view origin, DeskLanguage language) {
  return {"osascript", "-l", "JavaScript", "-e", osascriptScript(origin, language)};
}

std::vector<std::string> zenityArgv(std::string_view origin, DeskLanguage language) {
  const DialogTexts& t = dialogTexts(language);
  return {
      "zenity",
      "--question",
      "--title=" + std::string(t.title),
      "--text=" + dialogMessage(origin, language),
      "--ok-label=" + std::string(t.approve),
      "--cancel-label=" + std::string(t.refuse),
      "--default-cancel",
      "--icon-name=dialog-warning",
      "--no-markup",
  };
}

bool osascriptApproved(const ProcessOutcome& outcome, DeskLanguage language) {
  if (!outcome.exited || outcome.status != 0 || outcome.outputFailed) return false;
  std::string_view line = outcome.output;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  constexpr std::string_view kPrefix = "button returned:";
  // A line shorter than the prefix already fails the first comparison, so the second substr never
  // starts past the end, where it would throw.
  return line.substr(0, kPrefix.size()) == kPrefix &&
         line.substr(kPrefix.size()) == dialogTexts(language).approve;
}

bool zenityApproved(const ProcessOutcome& outcome) { return outcome.exited && outcome.status == 0; }

namespace {

// The last line of a program's errors that holds something, printable
// ASCII and UTF-8 kept, control characters dropped.
std::string lastLine(std::string_view errors) {
  while (!errors.empty() &&
         (errors.back() == '\n' || errors.back() == '\r' || errors.back() == ' ')) {
    errors.remove_suffix(1);
  }
  const std::size_t start = errors.rfind('\n');
  std::string out;
  for (const char c : errors.substr(start == std::string_view::npos ? 0 : start + 1)) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) out += c;
  }
  return out;
}

}  // namespace

std::string zenityUnavailable(const ProcessOutcome& outcome) {
  if (!outcome.exited) return {};
  if (outcome.status == 1) {
    // GTK's warning line: "(zenity:<pid>): Gtk-WARNING **: <time>: cannot
    // open display: <name>"; the text from "cannot" on.
    const std::size_t at = outcome.errors.find("cannot open display");
    if (at == std::string::npos) return {};
    // With no line feed after at, find gives npos and the count becomes huge; substr cuts it down
    // to what is left.
    return lastLine(
        std::string_view(outcome.errors).substr(at, outcome.errors.find('\n', at) - at));
  }
  if (outcome.status == 255) {
    const std::string line = lastLine(outcome.errors);
    return line.empty() ? std::string("zenity: exit status 255") : line;
  }
  return {};
}

std::string osascriptUnavailable(const ProcessOutcome& outcome) {
  if (!outcome.exited || outcome.status == 0) return {};
  const std::string line = lastLine(outcome.errors);
  // A silent failure still gets a text, since an empty one tells the caller that the script ran.
  return line.empty() ? "osascript: exit status " + std::to_string(outcome.status) : line;
}

}  // namespace ordivex
