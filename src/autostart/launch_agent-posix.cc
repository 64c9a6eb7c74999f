#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include "autostart/autostart_plist.h"
#include "autostart/autostart_texts.h"
#include "autostart/launch_agent.h"
#include "autostart/tool.h"
#include "base/file_io.h"
#include "base/path_join.h"
#include "base/sys_error.h"
#include "base/trim.h"

namespace ordivex {

namespace {

// Long enough for a launchd under load.
constexpr std::chrono::seconds kLaunchctlLimit{30};
constexpr std::chrono::milliseconds kSettlePoll{100};
// launchctl's exit status is the error's number: 125, "Domain does not
// support specified action", where the gui/<uid> domain does not exist.
constexpr int kNoSuchDomain = 125;

using Answer = ToolAnswer;

std::string commandText(const std::vector<std::string>& args) {
  std::string s = "launchctl";
  for (const auto& a : args) s += " " + a;
  return s;
}

// Runs "launchctl <args>": its exit status and output, or why it did not
// run to its end.
Expected<Answer> launchctl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"launchctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runTool(argv, kLaunchctlLimit);
}

Expected<void> launchctlOK(const std::vector<std::string>& args) {
  const Expected<Answer> a = launchctl(args);
  if (!a) return fail(a.error());
  if (a->status != 0) return fail(commandText(args) + ": exit status " + std::to_string(a->status));
  return {};
}

// launchctl print of the job: its output when loaded, nothing when not.
Expected<std::optional<std::string>> printJob(const LaunchAgent& agent) {
  // Any non-zero exit of print is taken as "not loaded"; only a launchctl that did not run to its
  // end becomes an error.
  const Expected<Answer> a = launchctl({"print", launchService(agent)});
  if (!a) return fail(a.error());
  if (a->status != 0) return std::optional<std::string>();
  return std::optional<std::string>(a->output);
}

// Unloads the job when it is loaded, and waits until launchd no longer lists
// it, so that a bootstrap that follows does not find it still there.
// Whether it was loaded.
Expected<bool> bootoutIfLoaded(const LaunchAgent& agent) {
  const auto loaded = printJob(agent);
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return false;
  if (auto r = launchctlOK({"bootout", launchService(agent)}); !r) return fail(r.error());
  const auto end = std::chrono::steady_clock::now() + agent.settleWait;
  for (;;) {
    const auto still = printJob(agent);
    if (!still) return fail(still.error());
    if (!*still) return true;
    if (std::chrono::steady_clock::now() >= end) {
      return fail(commandText({"bootout", launchService(agent)}) + ": still loaded after " +
                  std::to_string(agent.settleWait.count()) + "ms");
    }
    std::this_thread::sleep_for(kSettlePoll);
  }
}

}  // namespace

std::string launchDomain(const LaunchAgent& agent) { return "gui/" + std::to_string(agent.uid); }

std::string launchService(const LaunchAgent& agent) {
  return launchDomain(agent) + "/" + agent.label;
}

bool printShowsRunning(std::string_view output) {
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    // With no newline left, end is npos and substr takes all that remains, so a last line without
    // a line end is still tested.
    const std::string_view line = output.substr(0, end);
    // The whole trimmed line must match: "state = not running" and "state = running later" both
    // fail.
    if (trimSpace(line) == "state = running") return true;
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return false;
}

Expected<Installed> installLaunchAgent(const LaunchAgent& agent, std::string_view program) {
  const std::string& path = agent.plistPath;
  if (auto made = makeDirs(parentDir(path), 0755); !made) return fail(made.error());
  if (auto w = writeFileAtomically(path, plistContent(agent.label, program), 0644); !w) {
    return fail(w.error());
  }
  if (auto r = bootoutIfLoaded(agent); !r) return fail(r.error());
  const std::vector<std::string> bootstrap{"bootstrap", launchDomain(agent), path};
  const Expected<Answer> booted = launchctl(bootstrap);
  if (!booted) return fail(booted.error());
  // No GUI domain for this user here (reached through ssh, or nobody logged
  // in at the screen): launchd reads the file at the next login.
  if (booted->status == kNoSuchDomain) return Installed(launchAgentNoSessionLine(path), false);
  if (booted->status != 0) {
    return fail(commandText(bootstrap) + ": exit status " + std::to_string(booted->status));
  }

  // RunAtLoad starts it as it loads; give launchd a moment to say so.
  std::optional<std::string> printed;
  const auto end = std::chrono::steady_clock::now() + agent.settleWait;
  for (;;) {
    auto p = printJob(agent);
    if (!p) return fail(p.error());
    printed = std::move(*p);
    if ((printed && printShowsRunning(*printed)) || std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(kSettlePoll);
  }
  const AgentState state = !printed                      ? AgentState::notPrinted
                           : printShowsRunning(*printed) ? AgentState::running
                                                         : AgentState::notRunning;
  return Installed(launchAgentInstalledLine(path, state));
}

Expected<bool> uninstallLaunchAgent(const LaunchAgent& agent) {
  const Expected<bool> loaded = bootoutIfLoaded(agent);
  if (!loaded) return fail(loaded.error());
  if (::unlink(agent.plistPath.c_str()) == 0) return true;
  if (errno == ENOENT) return *loaded;
  return fail(sysErrorText("remove", agent.plistPath, errno));
}

Expected<void> installMachineLaunchAgent(const std::string& plistPath, std::string_view label,
                                         std::string_view program) {
  if (auto made = makeDirs(parentDir(plistPath), 0755); !made) return fail(made.error());
  return writeFileAtomically(plistPath, machinePlistContent(label, program), 0644, OldMode::drop);
}

Expected<void> uninstallMachineLaunchAgent(const std::string& plistPath) {
  if (::unlink(plistPath.c_str()) == 0 || errno == ENOENT) return {};
  return fail(sysErrorText("remove", plistPath, errno));
}

}  // namespace ordivex
