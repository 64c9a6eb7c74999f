// Linux: the systemd user unit (enabled and active) or the XDG autostart
// entry, as install writes them for this executable.
#include <optional>

#include "autostart/autostart_unit.h"
#include "autostart/tool.h"
#include "base/file_io.h"
#include "base/trim.h"
#include "doctor/autostart_check.h"
#include "doctor/doctor_texts.h"

namespace ordivex::doctor {

namespace {

// The reason of a failed read is dropped, so a file that cannot be read counts as one that is not
// there.
std::optional<std::string> fileContent(const std::string& path) {
  Expected<std::string> c = readWholeFile(path);
  if (!c) return std::nullopt;
  return std::move(*c);
}

// "systemctl --user <verb> ordivex.service": its first output line, or why
// it gave none.
std::string systemctlSays(const char* verb) {
  // The words decide, not an exit status: is-enabled and is-active print such answers as
  // "disabled" or "inactive" while exiting non-zero.
  const Expected<ToolAnswer> a = runTool({"systemctl", "--user", verb, kUnitName}, kProbeLimit);
  if (!a) return a.error().text;
  const std::string_view out = trimSpace(a->output);
  if (out.empty()) return std::string(kSystemctlNoAnswer);
  return std::string(out.substr(0, out.find('\n')));
}

}  // namespace

// The unit goes first: the XDG entry is looked at only when no unit could be read.
CheckResults checkAutostart(const std::string& exe) {
  CheckResults out;
  const std::string unit = unitPath();
  const std::optional<std::string> unitText = fileContent(unit);
  if (unitText) {
    const Expected<std::string> expected = unitContent(exe);
    // If the expected unit cannot be built, the comparison is with empty text, so a unit with any
    // content is reported as different.
    out.push_back(judgeStartFile(std::string(kStartFileUnit), unit, unitText,
                                 expected ? *expected : std::string()));
    // systemd is asked only about a unit whose text is the expected one, and only where systemctl
    // can be found.
    if (out.back().status != Status::ok || !onPath("systemctl")) return out;
    const std::string enabled = systemctlSays("is-enabled");
    if (enabled != "enabled") {
      out.push_back(
          failed("autostart", unitNotEnabledLine(kUnitName, enabled), std::string(kInstallAdvice)));
    }
    // Asked even when the unit is not enabled, so one that is neither gives three results: the
    // file passed, then two failures.
    const std::string active = systemctlSays("is-active");
    if (active != "active") {
      out.push_back(failed("autostart", unitNotRunningLine(kUnitName, active),
                           std::string(kUnitRestartAdvice)));
    }
    return out;
  }
  const std::string entry = desktopEntryPath();
  const std::optional<std::string> entryText = fileContent(entry);
  if (entryText) {
    out.push_back(
        judgeStartFile(std::string(kStartFileXdg), entry, entryText, desktopEntryContent(exe)));
    return out;
  }
  out.push_back(
      failed("autostart", startNotInstalledLine(unit, entry), std::string(kInstallAdvice)));
  return out;
}

}  // namespace ordivex::doctor
