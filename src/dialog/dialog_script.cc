#include "dialog/dialog_script.h"

namespace ordivex {

namespace {

// The template with its one "%s" replaced by value; a "%s" inside value stays.
std::string fill(std::string_view tmpl, std::string_view value) {
  const std::size_t at = tmpl.find("%s");
  std::string out;
  out.reserve(tmpl.size() - 2 + value.size());
  out.append(tmpl.substr(0, at));
  out.append(value);
  out.append(tmpl.substr(at + 2));
  return out;
}

}  // namespace

std::string dialogMessage(std::string_view origin) { return fill(kDialogMessageTemplate, origin); }

std::string citerAppleScript(std::string_view text) {
  std::string doubled;
  doubled.reserve(text.size() + 2);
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

std::string osascriptScript(std::string_view origin) {
  return fill(kDialogScriptTemplate, citerAppleScript(dialogMessage(origin)));
}

std::vector<std::string> osascriptArgv(std::string_view origin) {
  return {"osascript", "-e", osascriptScript(origin)};
}

std::vector<std::string> zenityArgv(std::string_view origin) {
  return {
      "zenity",
      "--question",
      "--title=" + std::string(kDialogTitle),
      "--text=" + dialogMessage(origin),
      "--ok-label=" + std::string(kApproveButton),
      "--cancel-label=" + std::string(kRefuseButton),
      "--default-cancel",
      "--icon-name=dialog-warning",
      "--no-markup",
  };
}

bool osascriptApproved(const ProcessOutcome& outcome) {
  if (!outcome.exited || outcome.status != 0 || outcome.outputFailed) return false;
  std::string_view line = outcome.output;
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line == "button returned:Autoriser";
}

bool zenityApproved(const ProcessOutcome& outcome) { return outcome.exited && outcome.status == 0; }

}  // namespace ordivex
