// macOS: the per-user launch agent, loaded now and at every login, or the
// machine-wide one of every user (as root). The work is in
// launch_agent-posix.cc; here only this user and this program.
#include <unistd.h>

#include "autostart/autostart.h"
#include "autostart/autostart_plist.h"
#include "autostart/autostart_texts.h"
#include "autostart/launch_agent.h"
#include "base/build_config.h"
#include "base/exe_path.h"

namespace ordivex {

namespace {

LaunchAgent thisAgent() {
  LaunchAgent agent;
  agent.label = kAgentLabel;
  agent.plistPath = plistPath();
  agent.uid = static_cast<unsigned>(::getuid());
  return agent;
}

}  // namespace

Expected<Installed> installAutostart() {
  const Expected<std::string> exe = executablePath();
  if (!exe) return fail(exe.error());
  return installLaunchAgent(thisAgent(), *exe);
}

Expected<bool> uninstallAutostart() { return uninstallLaunchAgent(thisAgent()); }

Expected<std::string> installAutostartForAllUsers() {
  if (::geteuid() != 0) return fail(std::string(kAllUsersNeedsRoot));
  const Expected<std::string> exe = executablePath();
  if (!exe) return fail(exe.error());
  const std::string path = machinePlistPath();
  if (auto r = installMachineLaunchAgent(path, kAgentLabel, *exe); !r) return fail(r.error());
  return allUsersInstalledLine(path);
}

Expected<std::string> uninstallAutostartForAllUsers() {
  if (::geteuid() != 0) return fail(std::string(kAllUsersNeedsRoot));
  if (auto r = uninstallMachineLaunchAgent(machinePlistPath()); !r) return fail(r.error());
  return std::string(kAllUsersUninstalledLine);
}

}  // namespace ordivex
