// The launch agent's install and uninstall against a stand-in launchctl that
// keeps a job loaded or not as launchd would, and records every call.
#include "autostart/launch_agent.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "autostart/autostart_plist.h"
#include "testing/stand_ins.h"

namespace ordivex {
namespace {

using namespace std::chrono_literals;

// State in $FAKE_DIR: "loaded" while the job is loaded, "runs" when a loaded
// job runs; "fail_<verb>" makes that verb exit with status 5, "sticky" keeps
// the job loaded after a bootout, "no_gui" leaves this user without a GUI
// domain. Each call's arguments go to "calls", one call a line, arguments
// separated by "|".
//
// The rules it follows, from launchctl(1): the gui/<uid> domain is the
// user's login session at the screen, made when the user logs in there; a
// shell reached through ssh has none. launchctl exits with the error's number:
// print of a job it cannot find is 113 ("Could not find service"), bootstrap
// of a job already loaded is 5 (input/output error), bootstrap into a domain
// that does not exist 125 ("Domain does not support specified action"), and
// bootout of a job not loaded 3 (no such process).
constexpr char kFakeLaunchctl[] = R"(#!/bin/sh
d=$FAKE_DIR
line=""
for a in "$@"; do line="$line|$a"; done
echo "${line#|}" >> "$d/calls"
[ -e "$d/fail_$1" ] && exit 5
case "$2" in
  gui/*)
    if [ -e "$d/no_gui" ]; then
      case "$1" in
        bootstrap) echo "Bootstrap failed: 125: Domain does not support specified action" >&2; exit 125 ;;
        *) echo "Bad request." >&2; echo "Could not find domain for user gui: ${2#gui/}" >&2; exit 113 ;;
      esac
    fi ;;
esac
case "$1" in
  print)
    [ -e "$d/loaded" ] || { echo "Could not find service \"$2\" in domain" >&2; exit 113; }
    echo "$2 = {"
    if [ -e "$d/runs" ]; then echo "	state = running"; else echo "	state = not running"; fi
    echo "}"
    ;;
  bootout)
    [ -e "$d/loaded" ] || exit 3
    [ -e "$d/sticky" ] || rm "$d/loaded"
    ;;
  bootstrap)
    [ -e "$d/loaded" ] && { echo "Bootstrap failed: 5: Input/output error" >&2; exit 5; }
    : > "$d/loaded"
    ;;
  *) exit 64 ;;
esac
)";

constexpr char kLabel[] = "example.zentavolta.ordivex";

class LaunchAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standIns_.add("launchctl", kFakeLaunchctl));
    agent_.label = kLabel;
    agent_.plistPath = dir_ + "/home/Library/LaunchAgents/" + kLabel + ".plist";
    agent_.uid = 501;
    agent_.settleWait = 300ms;
  }
  // Back to no job, no file, no call.
  void reset() {
    for (const char* f :
         {"loaded", "runs", "sticky", "no_gui", "fail_bootstrap", "fail_bootout", "calls"}) {
      std::remove((dir_ + "/" + f).c_str());
    }
    std::remove(agent_.plistPath.c_str());
  }
  void flag(const std::string& name) { std::ofstream(dir_ + "/" + name).close(); }
  bool has(const std::string& name) const {
    return ::access((dir_ + "/" + name).c_str(), F_OK) == 0;
  }

  std::vector<std::string> calls() const {
    std::ifstream in(dir_ + "/calls");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  std::string plist() const {
    std::ifstream in(agent_.plistPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  testing::StandIns standIns_{"launchctl"};
  const std::string dir_ = standIns_.dir();
  LaunchAgent agent_;
};

const std::string kPrint = std::string("print|gui/501/") + kLabel;
const std::string kBootout = std::string("bootout|gui/501/") + kLabel;

TEST_F(LaunchAgentTest, InstallLoadsItNowAndSaysWhetherItRuns) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::vector<std::string> calls;  // after the first ones, "print" may repeat while it settles
    std::string says;
  };
  const std::string bootstrap = "bootstrap|gui/501|" + agent_.plistPath;
  const Case cases[] = {
      {"not loaded", {"runs"}, {kPrint, bootstrap, kPrint}, " ; le service tourne maintenant."},
      {"loaded: out first",
       {"loaded", "runs"},
       {kPrint, kBootout, kPrint, bootstrap, kPrint},
       " ; le service tourne maintenant."},
      {"loaded, not running",
       {},
       {kPrint, bootstrap, kPrint},
       " ; chargé, le service ne tourne pas maintenant (~/Library/Logs/zentavolta-ordivex.log)."},
  };
  const std::string program = "/Users/u/bin/ordivex & <co>";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    for (const auto& f : c.flags) flag(f);
    const Expected<Installed> installed = installLaunchAgent(agent_, program);
    ASSERT_TRUE(installed.ok()) << installed.error().text;
    EXPECT_TRUE(installed->session);
    const std::string* line = &installed->line;
    EXPECT_EQ(line->rfind("[ordivex] \u2705 démarrage automatique installé (launchd, au login) : " +
                              agent_.plistPath + c.says + " macOS peut afficher",
                          0),
              0u)
        << *line;
    EXPECT_NE(line->find("« Autoriser en arrière-plan »"), std::string::npos) << *line;
    std::vector<std::string> got = calls();
    // While it does not run, install asks again until its wait is over.
    while (got.size() > c.calls.size() && got.back() == kPrint) got.pop_back();
    EXPECT_EQ(got, c.calls);
    EXPECT_EQ(plist(), plistContent(kLabel, program));
    EXPECT_TRUE(has("loaded"));
  }
}

TEST_F(LaunchAgentTest, EachLaunchctlFailureIsReportedWithItsCommand) {
  const std::string bootstrap = "bootstrap|gui/501|" + agent_.plistPath;
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    std::vector<std::string> calls;
    std::string error;
  };
  const Case cases[] = {
      {"bootstrap fails",
       {"fail_bootstrap"},
       {kPrint, bootstrap},
       "launchctl bootstrap gui/501 " + agent_.plistPath + ": exit status 5"},
      {"bootout fails",
       {"loaded", "fail_bootout"},
       {kPrint, kBootout},
       std::string("launchctl bootout gui/501/") + kLabel + ": exit status 5"},
      {"stays loaded after bootout",
       {"loaded", "sticky"},
       {kPrint, kBootout, kPrint},
       std::string("launchctl bootout gui/501/") + kLabel + ": still loaded after 300ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    for (const auto& f : c.flags) flag(f);
    const Expected<Installed> line = installLaunchAgent(agent_, "/p/ordivex");
    ASSERT_FALSE(line.ok()) << line->line;
    EXPECT_EQ(line.error().text, c.error);
    std::vector<std::string> got = calls();
    while (got.size() > c.calls.size() && got.back() == kPrint) got.pop_back();
    EXPECT_EQ(got, c.calls);
    // The file is written before launchd is asked: it is read at the next login.
    EXPECT_EQ(plist(), plistContent(kLabel, "/p/ordivex"));
  }

  // No launchctl to run at all.
  ::setenv("PATH", "/nonexistent", 1);
  const Expected<Installed> none = installLaunchAgent(agent_, "/p/ordivex");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text.rfind(std::string("launchctl print gui/501/") + kLabel + ": ", 0), 0u)
      << none.error().text;
  EXPECT_NE(none.error().text.find("launchctl"), none.error().text.rfind("launchctl"));
}

// Through ssh there is no GUI domain: the file is written for the next login,
// and the line says what to do instead of a raw launchctl failure.
TEST_F(LaunchAgentTest, NoGraphicalSessionSaysWhatToDo) {
  reset();
  flag("no_gui");
  const Expected<Installed> installed = installLaunchAgent(agent_, "/p/ordivex");
  ASSERT_TRUE(installed.ok()) << installed.error().text;
  EXPECT_FALSE(installed->session);
  EXPECT_EQ(installed->line,
            "[ordivex] démarrage automatique installé (launchd) : " + agent_.plistPath +
                " ; pas de session graphique ouverte pour ce compte ici (ssh ?) : lancez « ordivex "
                "install » dans le Terminal de la session de l'utilisateur, ou il démarrera à sa "
                "prochaine ouverture de session.");
  EXPECT_EQ(calls(), (std::vector<std::string>{kPrint, "bootstrap|gui/501|" + agent_.plistPath}));
  EXPECT_EQ(plist(), plistContent(kLabel, "/p/ordivex"));
  EXPECT_FALSE(has("loaded"));
}

TEST_F(LaunchAgentTest, UninstallUnloadsItBeforeRemovingTheFile) {
  // Loaded: out of launchd, then the file goes.
  ASSERT_TRUE(installLaunchAgent(agent_, "/p/ordivex").ok());
  std::remove((dir_ + "/calls").c_str());
  EXPECT_TRUE(uninstallLaunchAgent(agent_).value());
  EXPECT_EQ(calls(), (std::vector<std::string>{kPrint, kBootout, kPrint}));
  EXPECT_FALSE(has("loaded"));
  EXPECT_NE(::access(agent_.plistPath.c_str(), F_OK), 0);

  // Nothing loaded, no file: nothing to do is fine, twice.
  for (int i = 0; i < 2; ++i) {
    std::remove((dir_ + "/calls").c_str());
    EXPECT_FALSE(uninstallLaunchAgent(agent_).value());  // nothing was there
    EXPECT_EQ(calls(), std::vector<std::string>{kPrint});
  }

  // A bootout that fails leaves the file in place and says why.
  ASSERT_TRUE(installLaunchAgent(agent_, "/p/ordivex").ok());
  flag("fail_bootout");
  const Expected<bool> failed = uninstallLaunchAgent(agent_);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text,
            std::string("launchctl bootout gui/501/") + kLabel + ": exit status 5");
  EXPECT_EQ(::access(agent_.plistPath.c_str(), F_OK), 0);
}

TEST_F(LaunchAgentTest, MachineWideAgentIsWrittenForLaunchdAtEachLoginOnly) {
  const std::string path = dir_ + "/Library/LaunchAgents/" + kLabel + ".plist";
  // launchd refuses an agent that group or others may write: an older file's
  // mode is not kept.
  ASSERT_EQ(std::system(("mkdir -p '" + dir_ + "/Library/LaunchAgents' && touch '" + path +
                         "' && chmod 666 '" + path + "'")
                            .c_str()),
            0);
  const mode_t old = ::umask(0);
  const Expected<void> installed = installMachineLaunchAgent(path, kLabel, "/Applications/o & p");
  ::umask(old);
  ASSERT_TRUE(installed.ok()) << installed.error().text;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // Nothing is loaded now: launchd loads it in each session at login.
  EXPECT_TRUE(calls().empty());

  // The per-user agent's keys, and the variable that makes each user's copy
  // trust its certificate.
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  std::string perUser = plistContent(kLabel, "/Applications/o & p");
  const std::string env =
      "  <key>EnvironmentVariables</key><dict><key>ORDIVEX_TRUST_AT_START</key>"
      "<string>1</string></dict>\n";
  perUser.insert(perUser.find("  <key>RunAtLoad</key>"), env);
  EXPECT_EQ(content.str(), perUser);
  const std::string parsed =
      "python3 -c 'import plistlib, sys; p = plistlib.load(open(sys.argv[1], "
      "\"rb\")); sys.exit(p[\"EnvironmentVariables\"] != "
      "{\"ORDIVEX_TRUST_AT_START\": \"1\"} or p[\"ProgramArguments\"] != "
      "[\"/Applications/o & p\"])' '" +
      path + "'";
  EXPECT_EQ(std::system(parsed.c_str()), 0);

  ASSERT_TRUE(uninstallMachineLaunchAgent(path).ok());
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  EXPECT_TRUE(uninstallMachineLaunchAgent(path).ok());
}

TEST(LaunchAgentPrint, RunningOnlyFromTheStateLine) {
  EXPECT_TRUE(printShowsRunning("gui/501/x = {\n\tactive count = 1\n\tstate = running\n}\n"));
  EXPECT_TRUE(printShowsRunning("state = running"));
  EXPECT_FALSE(printShowsRunning("gui/501/x = {\n\tstate = not running\n}\n"));
  EXPECT_FALSE(printShowsRunning("\tstate = running later\n"));
  EXPECT_FALSE(printShowsRunning(""));
}

}  // namespace
}  // namespace ordivex
