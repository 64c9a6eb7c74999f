// Linux: a systemd user unit when a systemd user manager answers, so that the
// service runs at once and at every login (and again after a failure); else an
// XDG autostart entry, which the desktop session starts at the next login.
// systemctl is run without a shell, found on PATH.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "autostart/autostart.h"
#include "autostart/autostart_texts.h"
#include "autostart/autostart_unit.h"
#include "autostart/tool.h"
#include "base/exe_path.h"
#include "base/file_io.h"
#include "base/path_join.h"
#include "base/sys_error.h"

namespace ordivex {

namespace {

// Long enough for a manager under load to reload and start the unit.
constexpr std::chrono::seconds kSystemctlLimit{60};

std::string commandText(const std::vector<std::string>& args) {
  std::string s = "systemctl --user";
  for (const auto& a : args) s += " " + a;
  return s;
}

// Runs "systemctl --user <args>": its exit status, or why it did not run to
// its end.
Expected<int> systemctl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"systemctl", "--user"};
  argv.insert(argv.end(), args.begin(), args.end());
  const Expected<ToolAnswer> answer = runTool(argv, kSystemctlLimit);
  if (!answer) return fail(answer.error());
  return answer->status;
}

// systemctl that must end with status 0.
Expected<void> systemctlOK(const std::vector<std::string>& args) {
  const Expected<int> status = systemctl(args);
  if (!status) return fail(status.error());
  if (*status != 0) return fail(commandText(args) + ": exit status " + std::to_string(*status));
  return {};
}

bool userManagerReachable() {
  const Expected<int> status = systemctl({"show-environment"});
  return status && *status == 0;
}

Expected<void> writeEntry(const std::string& path, const std::string& content) {
  if (auto made = makeDirs(parentDir(path), 0755); !made) return fail(made.error());
  return writeFileAtomically(path, content, 0644);
}

// Whether there was a file to remove.
Expected<bool> removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return fail(sysErrorText("remove", path, errno));
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

Expected<Installed> installAutostart() {
  const Expected<std::string> exe = executablePath();
  if (!exe) return fail(exe.error());
  if (!userManagerReachable()) {
    const std::string entry = desktopEntryPath();
    if (auto w = writeEntry(entry, desktopEntryContent(*exe)); !w) return fail(w.error());
    // One way to start at a time: a unit left by an earlier install would
    // start a second copy wherever a user manager runs at login.
    if (auto r = removeFile(unitPath()); !r) return fail(r.error());
    return Installed(xdgInstalledLine(entry));
  }

  const Expected<std::string> content = unitContent(*exe);
  if (!content) return fail(content.error());
  const std::string unit = unitPath();
  if (auto w = writeEntry(unit, *content); !w) return fail(w.error());
  if (auto r = systemctlOK({"daemon-reload"}); !r) return fail(r.error());
  const std::vector<std::string> enable{"enable", "--now", kUnitName};
  const Expected<int> enabled = systemctl(enable);
  if (!enabled) return fail(enabled.error());
  if (*enabled != 0) {
    // Enabled but not started (the port taken, say) still starts at login.
    if (auto r = systemctlOK({"is-enabled", "--quiet", kUnitName}); !r) {
      return fail(commandText(enable) + ": exit status " + std::to_string(*enabled));
    }
  }
  // Session managers start XDG entries through systemd too: a second copy.
  if (auto r = removeFile(desktopEntryPath()); !r) return fail(r.error());
  const Expected<int> active = systemctl({"is-active", "--quiet", kUnitName});
  const bool running = active && *active == 0;
  return Installed(systemdInstalledLine(unit, running));
}

Expected<bool> uninstallAutostart() {
  const std::string unit = unitPath();
  const bool manager = userManagerReachable();
  if (manager) {
    const std::vector<std::string> disable{"disable", "--now", kUnitName};
    const Expected<int> status = systemctl(disable);
    if (!status) return fail(status.error());
    // Without our unit file there may well be nothing to disable.
    if (*status != 0 && exists(unit)) {
      return fail(commandText(disable) + ": exit status " + std::to_string(*status));
    }
  }
  const Expected<bool> unitRemoved = removeFile(unit);
  if (!unitRemoved) return fail(unitRemoved.error());
  const Expected<bool> entryRemoved = removeFile(desktopEntryPath());
  if (!entryRemoved) return fail(entryRemoved.error());
  if (manager) {
    if (auto r = systemctlOK({"daemon-reload"}); !r) return fail(r.error());
  }
  return *unitRemoved || *entryRemoved;
}

// The package sets up the start at login of every user.
Expected<std::string> installAutostartForAllUsers() {
  return fail(std::string(kAllUsersByPackage));
}
Expected<std::string> uninstallAutostartForAllUsers() {
  return fail(std::string(kAllUsersByPackage));
}

}  // namespace ordivex
