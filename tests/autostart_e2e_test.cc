// The command words "install" and "uninstall" end to end on Linux: the real
// binary, a temporary HOME, the systemd user unit or the XDG autostart entry
// on disk. A stand-in systemctl first on PATH plays a reachable systemd user
// manager and records its arguments; with no systemctl on PATH there is none.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "service_process.h"

namespace ordivex::testing {
namespace {

namespace fs = std::filesystem;

const std::string kInstalledHead = "[ordivex] \u2705 démarrage automatique installé ";
const std::string kRemoved = "[ordivex] \u2705 démarrage automatique retiré.\n";
const std::string kNothingRemoved =
    "[ordivex] démarrage automatique : rien à retirer (il n'était pas installé).\n";

// The line install adds about the certificate it made, where there is no
// certutil to trust it with (never "run install again": the certificate is
// made before the service starts).
std::string noCertificateLine(const std::string&, std::string_view) {
  return "[ordivex] certificat non approuvé : certutil absent (paquet libnss3-tools) ; Chromium "
         "ne s'y fiera pas en https (http reste possible).\n";
}

std::string systemdLine(const std::string& unit, bool running) {
  return kInstalledHead + "(systemd, au login) : " + unit +
         (running ? " ; le service tourne maintenant.\n"
                  : " ; le service ne tourne pas maintenant (journalctl --user -u ordivex).\n") +
         noCertificateLine(unit, "systemd/user/ordivex.service");
}

std::string xdgLine(const std::string& entry) {
  return kInstalledHead + "(XDG autostart, au prochain login) : " + entry +
         " ; pas de gestionnaire systemd utilisateur joignable, le service n'est pas lancé "
         "maintenant.\n" +
         noCertificateLine(entry, "autostart/ordivex.desktop");
}

// Appends "<arguments>" to $SYSTEMCTL_LOG; ends with status 1 when its
// subcommand is one of the words in $SYSTEMCTL_FAIL, else 0.
constexpr char kFakeSystemctl[] = R"(#!/bin/sh
printf '%s\n' "$*" >> "$SYSTEMCTL_LOG"
for word in $SYSTEMCTL_FAIL; do
  [ "$2" = "$word" ] && exit 1
done
exit 0
)";

const std::string kProbe = "--user show-environment\n";
const std::string kStarted =
    "--user show-environment\n--user daemon-reload\n--user enable --now ordivex.service\n"
    "--user is-active --quiet ordivex.service\n";
const std::string kStopped =
    "--user show-environment\n--user disable --now ordivex.service\n--user daemon-reload\n";

struct Outcome {
  std::optional<int> status;
  std::string out, err;
};

Outcome runToEnd(ProcessOptions o) {
  ServiceProcess p(std::move(o));
  Outcome r;
  r.status = p.waitExit();
  r.out = p.stdoutText();
  r.err = p.stderrText();
  return r;
}

std::string fixture(const std::string& name, const std::string& program) {
  std::string s = readFile(std::string(ORDIVEX_FIXTURES) + "/" + name);
  const auto at = s.find("@PROGRAM@");
  EXPECT_NE(at, std::string::npos) << name;
  if (at != std::string::npos) s.replace(at, 9, program);
  return s;
}
// The files for a program path without quote, backslash, "$", "%" or "`".
std::string unitFor(const std::string& program) {
  return fixture("ordivex.service", "\"" + program + "\"");
}
std::string entryFor(const std::string& program) {
  return fixture("ordivex.desktop", "\"" + program + "\"");
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// One log line "YYYY/MM/DD HH:MM:SS <message>\n" and nothing else.
void expectSingleLogLine(const std::string& err, const std::string& message) {
  static const std::regex kPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  ASSERT_GE(err.size(), 20u) << err;
  EXPECT_TRUE(std::regex_search(err.substr(0, 20), kPrefix)) << err;
  EXPECT_EQ(err.substr(20), message + "\n");
}

bool plainPath(const std::string& s) {
  return s.find_first_of("&<>\"'\\$%` \n") == std::string::npos;
}

// A user with or without a systemd user manager: the stand-in systemctl on
// PATH, or an empty PATH.
class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(bin_.path() + "/systemctl", kFakeSystemctl);
    ASSERT_EQ(::chmod(bin_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((bin_.path() + "/systemctl").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(ctl_.path().c_str(), 0777), 0);  // written as nobody too
  }

  std::string unit() const { return home_.path() + "/.config/systemd/user/ordivex.service"; }
  std::string entry() const { return home_.path() + "/.config/autostart/ordivex.desktop"; }
  std::string systemctlLog() const { return readFile(log()); }
  std::string log() const { return ctl_.path() + "/systemctl.log"; }
  void clearLog() const { fs::remove(log()); }

  // The environment of a user with (systemd) or without a user manager.
  std::map<std::string, std::string> env(bool systemd, const std::string& failing = "") const {
    auto e = serviceEnv(home_.path(), freePort());
    e["PATH"] = systemd ? bin_.path() : empty_.path();
    e["SYSTEMCTL_LOG"] = log();
    e["SYSTEMCTL_FAIL"] = failing;
    return e;
  }

  Outcome word(std::vector<std::string> args, bool systemd, const std::string& failing = "") {
    ProcessOptions o;
    o.args = std::move(args);
    o.env = env(systemd, failing);
    return runToEnd(o);
  }

  TempDir home_, bin_, ctl_, empty_;
};

TEST_F(Autostart, InstallWithSystemdWritesTheUnitAndStartsIt) {
  ASSERT_TRUE(plainPath(binaryPath()));
  struct Case {
    mode_t mask;
    unsigned dirMode, fileMode;
  };
  for (const Case c : {Case{022, 0755, 0644}, Case{000, 0755, 0644}, Case{027, 0750, 0640}}) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.mask);
    fs::remove_all(home_.path() + "/.config");
    clearLog();
    const mode_t old = ::umask(c.mask);  // inherited by the child
    const Outcome r = word({"install"}, true);
    ::umask(old);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, systemdLine(unit(), true));
    EXPECT_EQ(r.err, "");  // no start-up report
    EXPECT_EQ(systemctlLog(), kStarted);
    EXPECT_EQ(readFile(unit()), unitFor(binaryPath()));
    for (const char* dir : {"/.config", "/.config/systemd", "/.config/systemd/user"}) {
      EXPECT_EQ(modeOf(home_.path() + dir), c.dirMode) << dir;
    }
    EXPECT_EQ(modeOf(unit()), c.fileMode);
    EXPECT_FALSE(fs::exists(entry()));
    // No token was made, nothing but the unit was written.
    EXPECT_EQ(namesIn(home_.path()), std::vector<std::string>{".config"});
    EXPECT_EQ(namesIn(home_.path() + "/.config"),
              (std::vector<std::string>{"systemd", "zentavolta-ordivex"}));
    EXPECT_EQ(namesIn(home_.path() + "/.config/systemd/user"),
              std::vector<std::string>{"ordivex.service"});
  }
  // systemd itself accepts the unit, where its analyser is at hand.
  if (::access("/usr/bin/systemd-analyze", X_OK) == 0) {
    ProcessOptions o;
    o.program = "/usr/bin/systemd-analyze";
    o.args = {"verify", unit()};
    o.env = {{"PATH", "/usr/bin:/bin"}};
    const Outcome v = runToEnd(o);
    EXPECT_EQ(v.status, 0) << v.out << v.err;
  }
}

TEST_F(Autostart, InstallWithoutSystemdWritesTheXdgEntry) {
  struct Case {
    std::string name;
    bool standIn;  // a systemctl that cannot reach a manager, else none on PATH
    mode_t mask;
    unsigned dirMode, fileMode;
  };
  const Case cases[] = {
      {"no systemctl", false, 022, 0755, 0644},
      {"no manager", true, 027, 0750, 0640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_.path() + "/.config");
    clearLog();
    const mode_t old = ::umask(c.mask);
    const Outcome r = word({"install"}, c.standIn, c.standIn ? "show-environment" : "");
    ::umask(old);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, xdgLine(entry()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(systemctlLog(), c.standIn ? kProbe : "");
    EXPECT_EQ(readFile(entry()), entryFor(binaryPath()));
    EXPECT_EQ(modeOf(home_.path() + "/.config"), c.dirMode);
    EXPECT_EQ(modeOf(home_.path() + "/.config/autostart"), c.dirMode);
    EXPECT_EQ(modeOf(entry()), c.fileMode);
    EXPECT_EQ(namesIn(home_.path()), std::vector<std::string>{".config"});
    EXPECT_EQ(namesIn(home_.path() + "/.config"),
              (std::vector<std::string>{"autostart", "zentavolta-ordivex"}));
  }
}

// What systemctl answers decides the result line, or the failure.
TEST_F(Autostart, SystemctlOutcomesAreReportedTruthfully) {
  struct Case {
    std::string failing;  // subcommands that end with status 1
    int status;
    std::string outOrError;  // the result line, or the fatal message
    std::string calls;
  };
  const std::string u = unit();
  const std::string head = "--user show-environment\n--user daemon-reload\n";
  const Case cases[] = {
      {"is-active", 0, systemdLine(u, false), kStarted},
      // Enabled, but the start failed (the port taken): it starts at login.
      {"enable is-active", 0, systemdLine(u, false),
       head + "--user enable --now ordivex.service\n--user is-enabled --quiet ordivex.service\n"
              "--user is-active --quiet ordivex.service\n"},
      {"enable is-enabled", 1,
       "installation du démarrage auto : systemctl --user enable --now ordivex.service: exit "
       "status 1",
       head + "--user enable --now ordivex.service\n--user is-enabled --quiet ordivex.service\n"},
      {"daemon-reload", 1,
       "installation du démarrage auto : systemctl --user daemon-reload: exit status 1", head},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    clearLog();
    const Outcome r = word({"install"}, true, c.failing);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(r.out, c.outOrError);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "");
      expectSingleLogLine(r.err, "[ordivex] " + c.outOrError);
    }
    EXPECT_EQ(systemctlLog(), c.calls);
    EXPECT_EQ(readFile(unit()), unitFor(binaryPath()));
  }
}

TEST_F(Autostart, InstallAgainRewritesTheFileKeepsItsModeAndLeavesOneWayToStart) {
  for (const bool systemd : {true, false}) {
    SCOPED_TRACE(systemd ? "systemd" : "xdg");
    const std::string file = systemd ? unit() : entry();
    const std::string other = systemd ? entry() : unit();
    ASSERT_EQ(word({"install"}, systemd).status, 0);
    const std::string first = readFile(file);
    const Outcome again = word({"install"}, systemd);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, systemd ? systemdLine(unit(), true) : xdgLine(entry()));
    EXPECT_EQ(readFile(file), first);

    // A longer stale file with a mode of the user's choice: replaced, mode
    // unchanged.
    writeFile(file, std::string(8192, 'x'));
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const Outcome third = word({"install"}, systemd);
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_EQ(readFile(file), first);
    EXPECT_EQ(modeOf(file), 0600u);
    // The other way's file, from an install before: gone, so that the
    // service is not started twice at login.
    EXPECT_FALSE(fs::exists(other));
  }
  EXPECT_EQ(namesIn(fs::path(entry()).parent_path()), std::vector<std::string>{"ordivex.desktop"});
  EXPECT_FALSE(fs::exists(unit()));
}

TEST_F(Autostart, UninstallRemovesBothFilesAndAMissingFileIsSuccess) {
  for (const bool systemd : {true, false}) {
    SCOPED_TRACE(systemd ? "systemd" : "xdg");
    fs::remove_all(home_.path() + "/.config");
    // Nothing installed, no .config at all.
    clearLog();
    Outcome r = word({"uninstall"}, systemd);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kNothingRemoved);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(systemctlLog(), systemd ? kStopped : "");

    // Both files there (one left by hand): both go; the second time there
    // is nothing left to remove, and it says so.
    for (const std::string& f : {unit(), entry()}) {
      fs::create_directories(fs::path(f).parent_path());
      writeFile(f, "old\n");
    }
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      clearLog();
      r = word({"uninstall"}, systemd);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, i == 0 ? kRemoved : kNothingRemoved);
      EXPECT_EQ(r.err, "");
      EXPECT_FALSE(fs::exists(unit()));
      EXPECT_FALSE(fs::exists(entry()));
      EXPECT_EQ(systemctlLog(), systemd ? kStopped : "");
    }
    EXPECT_TRUE(fs::is_directory(home_.path() + "/.config/autostart"));  // folders stay
  }
}

TEST_F(Autostart, UninstallStopsAtAFailedDisableOfAnInstalledUnit) {
  // Nothing to disable without a unit file: success.
  Outcome r = word({"uninstall"}, true, "disable");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kNothingRemoved);

  ASSERT_EQ(word({"install"}, true).status, 0);
  clearLog();
  r = word({"uninstall"}, true, "disable");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  expectSingleLogLine(r.err,
                      "[ordivex] retrait du démarrage auto : systemctl --user disable --now "
                      "ordivex.service: exit status 1");
  EXPECT_EQ(systemctlLog(), "--user show-environment\n--user disable --now ordivex.service\n");
  EXPECT_EQ(readFile(unit()), unitFor(binaryPath()));
}

TEST_F(Autostart, AllUsersIsThePackagesJobOnLinux) {
  // install and uninstall for every user are the Debian package's: refused,
  // nothing written, no systemctl run, no certificate step.
  for (const char* w : {"install", "uninstall"}) {
    SCOPED_TRACE(w);
    clearLog();
    const Outcome r = word({w, "--all-users"}, true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    expectSingleLogLine(r.err, std::string("[ordivex] ") +
                                   (w == std::string("install") ? "installation" : "retrait") +
                                   " du démarrage auto : --all-users : sous Linux, le paquet "
                                   "Debian démarre ordivex pour tous les utilisateurs "
                                   "(systemctl --global enable ordivex.service)");
    EXPECT_EQ(systemctlLog(), "");
    EXPECT_FALSE(fs::exists(home_.path() + "/.config"));
  }
}

TEST(AutostartWords, FirstArgumentOnlyComparedExactly) {
  struct Case {
    std::vector<std::string> args;
    bool install;
  };
  const Case cases[] = {
      {{"install"}, true},
      {{"-install"}, true},
      {{"--install", "--uninstall", "start"}, true},
      {{"uninstall"}, false},
      {{"-uninstall"}, false},
      {{"--uninstall", "install"}, false},
  };
  TempDir empty;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir home;
    const std::string file = home.path() + "/.config/autostart/ordivex.desktop";
    if (!c.install) {
      fs::create_directories(fs::path(file).parent_path());
      writeFile(file, "old");
    }
    ProcessOptions o;
    o.args = c.args;
    o.env = serviceEnv(home.path(), freePort());
    o.env["PATH"] = empty.path();
    const Outcome r = runToEnd(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.install ? xdgLine(file) : kRemoved);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fs::exists(file), c.install);
  }
}

TEST(AutostartWords, AnyOtherFirstArgumentStartsTheService) {
  const std::vector<std::vector<std::string>> cases = {
      {"INSTALL"}, {"Install"}, {"---install"}, {"install "}, {"start"}, {"start", "install"}, {""},
      {"help"},    {"-help"},   {"--Help"},     {"-v"},       {"-H"},    {"version"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE("[" + args[0] + "]");
    TempDir home;
    const int port = freePort();
    ProcessOptions o;
    o.args = args;
    o.env = serviceEnv(home.path(), port);
    ServiceProcess p(o);
    ASSERT_TRUE(p.waitListening(port)) << p.stderrText();
    const auto reply = roundTrip(port, rawRequest("GET", "/health", port));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(p.stdoutText(), "");
    std::string err = p.stderrText();
    EXPECT_NE(err.find("[ordivex] écoute sur"), std::string::npos) << err;
    // The log names the home folder, whose random name may hold the
    // argument's letters ("-H" in ".../ordivex-test-HYMJpW").
    for (std::size_t at; (at = err.find(home.path())) != std::string::npos;) {
      err.replace(at, home.path().size(), "<home>");
    }
    if (!args[0].empty()) {
      EXPECT_EQ(err.find(args[0]), std::string::npos) << err;
    }
    EXPECT_FALSE(fs::exists(home.path() + "/.config/autostart"));
    EXPECT_FALSE(fs::exists(home.path() + "/.config/systemd"));
  }
}

// The recorded program path is the one the program was started by, made
// absolute against the start directory but neither cleaned nor resolved, and
// quoted for each file's own rules.
TEST_F(Autostart, RecordsTheProgramPathAsStarted) {
  const fs::path binary = binaryPath();
  ASSERT_TRUE(plainPath(binary));
  TempDir place;
  const std::string placeDir = fs::canonical(place.path());  // as getcwd reports it
  const std::string linkName = "ordivex & <agent> $x 100%";
  fs::create_symlink(binary, place.path() + "/" + linkName);
  const std::string linkInUnit = "ordivex & <agent> $x 100%%";
  const std::string linkInEntry = "ordivex & <agent> \\\\$x 100%%";
  const std::string up = fs::relative(binary, placeDir);
  ASSERT_EQ(up.rfind("../", 0), 0u) << up;

  struct Case {
    std::string name;
    std::string workDir, program;
    std::string inUnit, inEntry;  // the recorded path as each file writes it
  };
  const std::string binDir = fs::canonical(binary.parent_path());
  const std::string binName = binary.filename();
  const std::string p = place.path();
  const Case cases[] = {
      {"dot-slash", binDir, "./" + binName, binDir + "/" + binName, binDir + "/" + binName},
      {"dot-dot", placeDir, up, placeDir + "/" + up, placeDir + "/" + up},
      {"absolute link", "", p + "/" + linkName, p + "/" + linkInUnit, p + "/" + linkInEntry},
      {"relative link", placeDir, "./" + linkName, placeDir + "/" + linkInUnit,
       placeDir + "/" + linkInEntry},
  };
  for (const auto& c : cases) {
    for (const bool systemd : {true, false}) {
      SCOPED_TRACE(c.name + (systemd ? " systemd" : " xdg"));
      ProcessOptions o;
      o.program = c.program;
      o.argv0 = c.program;
      o.workDir = c.workDir;
      o.args = {"install"};
      o.env = env(systemd);
      const Outcome r = runToEnd(o);
      ASSERT_EQ(r.status, 0) << r.err;
      if (systemd) {
        EXPECT_EQ(readFile(unit()), fixture("ordivex.service", "\"" + c.inUnit + "\""));
      } else {
        EXPECT_EQ(readFile(entry()), fixture("ordivex.desktop", "\"" + c.inEntry + "\""));
      }
    }
  }
}

// systemd cannot start a program whose path holds a quote: a clear failure
// and no unit; the XDG entry escapes it.
TEST_F(Autostart, AProgramPathSystemdCannotNameIsRefused) {
  TempDir place;
  const std::string link = place.path() + "/l'ordivex";
  fs::create_symlink(binaryPath(), link);
  ProcessOptions o;
  o.program = link;
  o.args = {"install"};
  o.env = env(true);
  Outcome r = runToEnd(o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  expectSingleLogLine(r.err,
                      "[ordivex] installation du démarrage auto : a systemd unit cannot start a "
                      "program whose path holds a quote, a backslash or a control character: " +
                          link);
  EXPECT_EQ(systemctlLog(), kProbe);
  // Only the certificate, made first as the service's first start makes it.
  EXPECT_EQ(namesIn(home_.path() + "/.config"), std::vector<std::string>{"zentavolta-ordivex"});

  o.env = env(false);
  r = runToEnd(o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(entry()), entryFor(link));
}

TEST_F(Autostart, ThePlaceFollowsXdgConfigHomeOrTheWorkingDirectoryWithoutHome) {
  struct Case {
    std::string name;
    std::optional<std::string> home, xdg;  // nullopt: unset
    std::string base;                      // under the working directory when relative
  };
  TempDir conf;
  const Case cases[] = {
      {"XDG_CONFIG_HOME", home_.path(), conf.path(), conf.path()},
      {"relative XDG_CONFIG_HOME", home_.path(), "conf", home_.path() + "/.config"},
      {"HOME unset", std::nullopt, std::nullopt, ".config"},
      {"HOME empty", "", std::nullopt, ".config"},
  };
  for (const auto& c : cases) {
    for (const bool systemd : {true, false}) {
      SCOPED_TRACE(c.name + (systemd ? " systemd" : " xdg"));
      TempDir work;
      const std::string base = c.base[0] == '/' ? c.base : work.path() + "/" + c.base;
      const std::string file =
          systemd ? "/systemd/user/ordivex.service" : "/autostart/ordivex.desktop";
      ProcessOptions o;
      o.args = {"install"};
      o.env = env(systemd);
      o.env.erase("HOME");
      if (c.home) o.env["HOME"] = *c.home;
      if (c.xdg) o.env["XDG_CONFIG_HOME"] = *c.xdg;
      o.workDir = work.path();
      Outcome r = runToEnd(o);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, systemd ? systemdLine(c.base + file, true) : xdgLine(c.base + file));
      EXPECT_EQ(readFile(base + file), systemd ? unitFor(binaryPath()) : entryFor(binaryPath()));

      o.args = {"uninstall"};
      r = runToEnd(o);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, kRemoved);
      EXPECT_FALSE(fs::exists(base + file));
      fs::remove_all(conf.path() + "/systemd");
      fs::remove_all(conf.path() + "/autostart");
    }
  }
}

TEST_F(Autostart, AFileInPlaceOfAFolderFails) {
  struct Case {
    std::string word;
    bool systemd;
    std::string blocker;  // under HOME, made a plain file
    std::string message;  // after "[ordivex] "
  };
  const std::string h = home_.path();
  const Case cases[] = {
      {"install", true, ".config/systemd/user",
       "installation du démarrage auto : mkdir " + h + "/.config/systemd/user: not a directory"},
      {"install", false, ".config/autostart",
       "installation du démarrage auto : mkdir " + h + "/.config/autostart: not a directory"},
      {"install", false, ".config",
       "installation du démarrage auto : mkdir " + h + "/.config: not a directory"},
      {"uninstall", false, ".config",
       "retrait du démarrage auto : remove " + h +
           "/.config/systemd/user/ordivex.service: not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word + " " + c.blocker);
    fs::remove_all(h + "/.config");
    fs::create_directories(fs::path(h + "/" + c.blocker).parent_path());
    writeFile(h + "/" + c.blocker, "not a folder");
    const Outcome r = word({c.word}, c.systemd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    expectSingleLogLine(r.err, "[ordivex] " + c.message);
    EXPECT_EQ(readFile(h + "/" + c.blocker), "not a folder");
    EXPECT_FALSE(fs::exists(unit()));
    EXPECT_FALSE(fs::exists(entry()));
  }
}

// A write that fails half-way (here: over the file-size limit, with SIGXFSZ
// ignored) is reported, and leaves neither the file nor a temporary one.
TEST_F(Autostart, AWriteFailureIsReportedAndLeavesNothing) {
  // A program path long enough that the file passes the limit of 512 bytes,
  // while the fatal line still fits in the test's capture of standard error.
  TempDir place;
  std::string dir = place.path();
  for (int i = 0; i < 3; ++i) {
    dir += "/" + std::string(200, 'd');
    fs::create_directories(dir);
  }
  const std::string link = dir + "/ordivex";
  fs::create_symlink(binaryPath(), link);
  // The certificate is there already (install made it before), so that
  // only the start file meets the limit.
  ProcessOptions first;
  first.args = {"install"};
  first.env = env(false);
  ASSERT_EQ(runToEnd(first).status, 0);
  fs::remove(entry());
  for (const bool systemd : {true, false}) {
    SCOPED_TRACE(systemd ? "systemd" : "xdg");
    const std::string file = systemd ? unit() : entry();
    ProcessOptions o;
    o.program = "/bin/sh";
    o.argv0 = "sh";
    o.args = {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" install", link};
    o.env = env(systemd);
    const Outcome r = runToEnd(o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    expectSingleLogLine(
        r.err, "[ordivex] installation du démarrage auto : write " + file + ": file too large");
    EXPECT_TRUE(namesIn(fs::path(file).parent_path()).empty());
  }
}

// A file that is a link to a device is replaced, never written through.
TEST_F(Autostart, ALinkInPlaceOfTheFileIsReplaced) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  fs::create_directories(fs::path(entry()).parent_path());
  fs::create_symlink("/dev/full", entry());
  const Outcome r = word({"install"}, false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::is_symlink(entry()));
  EXPECT_EQ(readFile(entry()), entryFor(binaryPath()));
}

// A file the user may not write, in a folder the user may not change. Root
// may write anything, so under root the program runs as "nobody" (a copy of
// it, in a place every user can read).
TEST_F(Autostart, AFileTheUserMayNotChangeIsLeftAlone) {
  const bool root = ::geteuid() == 0;
  if (root && ::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "running as root without /usr/bin/setpriv to become nobody";
  }
  TempDir binDir;
  const std::string copy = binDir.path() + "/ordivex";
  fs::copy_file(binaryPath(), copy);
  ASSERT_EQ(::chmod(binDir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(home_.path().c_str(), 0755), 0);
  for (const bool systemd : {true, false}) {
    const std::string file = systemd ? unit() : entry();
    const std::string dir = fs::path(file).parent_path();
    fs::create_directories(dir);
    writeFile(file, "old content\n");
    ASSERT_EQ(::chmod(file.c_str(), root ? 0644 : 0444), 0);
    ASSERT_EQ(::chmod(dir.c_str(), root ? 0755 : 0555), 0);
    ASSERT_EQ(::chmod((home_.path() + "/.config").c_str(), root ? 0755 : 0555), 0);

    struct Case {
      std::string word, message;
    };
    const Case cases[] = {
        {"install", "installation du démarrage auto : open " + file + ": permission denied"},
        {"uninstall", "retrait du démarrage auto : remove " + file + ": permission denied"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.word + (systemd ? " systemd" : " xdg"));
      ProcessOptions o;
      o.env = env(systemd);
      if (root) {
        o.program = "/usr/bin/setpriv";
        o.argv0 = "setpriv";
        o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", copy, c.word};
      } else {
        o.program = copy;
        o.args = {c.word};
      }
      const Outcome r = runToEnd(o);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_EQ(r.out, "");
      expectSingleLogLine(r.err, "[ordivex] " + c.message);
      EXPECT_EQ(readFile(file), "old content\n");
    }
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((home_.path() + "/.config").c_str(), 0755), 0);
    fs::remove(file);
  }
}

}  // namespace
}  // namespace ordivex::testing
