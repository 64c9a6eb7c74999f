// The macOS launch agent, loaded and unloaded through launchctl at once,
// beside the file that launchd reads at each login. launchctl is run without
// a shell, found on PATH; the code is plain POSIX, so that it runs against a
// stand-in launchctl elsewhere.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "autostart/autostart.h"
#include "base/expected.h"

namespace ordivex {

struct LaunchAgent {
  std::string label;      // the job's label, also the file's base name
  std::string plistPath;  // where the property list goes
  unsigned uid = 0;       // the user whose GUI domain ("gui/<uid>") holds the job
  // How long install waits for launchd to have unloaded the old job and to
  // report the new one running.
  std::chrono::milliseconds settleWait{std::chrono::seconds(5)};
};

// "gui/<uid>" and "gui/<uid>/<label>".
std::string launchDomain(const LaunchAgent& agent);
std::string launchService(const LaunchAgent& agent);

// Writes the agent's property list for program (folders 0755, file 0644,
// whole or not at all), then loads it now: "launchctl bootout
// gui/<uid>/<label>" when "launchctl print gui/<uid>/<label>" says it is
// loaded, then "launchctl bootstrap gui/<uid> <plist>". The result line says
// whether launchctl print shows it running, and that macOS may ask for the
// "Allow in the Background" switch. A launchctl that cannot be run, fails or
// does not answer is the failure, with the command and what went wrong; one
// that refuses the bootstrap because this user has no GUI domain here (ssh:
// status 125) is no session, with the line that says what to do.
Expected<Installed> installLaunchAgent(const LaunchAgent& agent, std::string_view program);

// "launchctl bootout gui/<uid>/<label>" when it is loaded, then removes the
// file (none there is fine). Whether it was loaded or had a file.
Expected<bool> uninstallLaunchAgent(const LaunchAgent& agent);

// The launch agent of every user of the Mac (machinePlistContent), at
// plistPath: folders 0755, the file 0644 whatever an older one had, whole or
// not at all. launchd loads it in each user's session at login; nothing is
// loaded now.
Expected<void> installMachineLaunchAgent(const std::string& plistPath, std::string_view label,
                                         std::string_view program);
// Removes it (none there is fine). Copies that run go on until their user
// logs out.
Expected<void> uninstallMachineLaunchAgent(const std::string& plistPath);

// Whether launchctl print's output shows the job running ("state = running").
bool printShowsRunning(std::string_view output);

}  // namespace ordivex
