// The command words "install" and "uninstall" end to end: the real binary,
// a temporary HOME, the launch agent file on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "build_config.h"
#include "service_process.h"

namespace ordivex::testing {
namespace {

namespace fs = std::filesystem;

const std::string kInstalled = "[ordivex] \u2705 démarrage automatique installé (au login).\n";
const std::string kRemoved = "[ordivex] \u2705 démarrage automatique retiré.\n";
const std::string kLabel = kAgentLabel;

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

// An environment with HOME set (unless empty home is given as nullopt).
std::map<std::string, std::string> envWithHome(const std::optional<std::string>& home) {
  auto env = serviceEnv("", freePort());
  env.erase("HOME");
  if (home) env["HOME"] = *home;
  return env;
}

// The fixture with the label and the program path (already written with
// its entities) put in.
std::string expectedPlist(const std::string& programInFile) {
  std::string s = readFile(std::string(ORDIVEX_FIXTURES) + "/launch_agent.plist");
  EXPECT_FALSE(s.empty());
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"@LABEL@", kLabel}, {"@PROGRAM@", programInFile}}) {
    const auto at = s.find(key);
    if (at == std::string::npos) {
      ADD_FAILURE() << "fixture lacks " << key;
      continue;
    }
    s.replace(at, key.size(), value);
  }
  return s;
}

// The file as Python's plistlib reads it, dumped as JSON.
std::string parsedByPlistlib(const std::string& path) {
  ProcessOptions o;
  o.program = "/usr/bin/python3";
  o.args = {"-c",
            "import json, plistlib, sys\n"
            "with open(sys.argv[1], 'rb') as f:\n"
            "    print(json.dumps(plistlib.load(f)))\n",
            path};
  o.env = {{"PATH", "/usr/bin:/bin"}};
  const Outcome r = runToEnd(o);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// plistlib's view of a correct file for this raw program path (no quote or
// backslash in it, so no JSON escaping).
std::string parsedAgent(const std::string& program) {
  return "{\"Label\": \"" + kLabel + "\", \"ProgramArguments\": [\"" + program +
         "\"], \"RunAtLoad\": true, \"KeepAlive\": false}\n";
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// One log line "YYYY/MM/DD HH:MM:SS <message>\n" and nothing else.
void expectSingleLogLine(const std::string& err, const std::string& message) {
  static const std::regex kPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  ASSERT_GE(err.size(), 20u) << err;
  EXPECT_TRUE(std::regex_search(err.substr(0, 20), kPrefix)) << err;
  EXPECT_EQ(err.substr(20), message + "\n");
}

bool plainPath(const std::string& s) { return s.find_first_of("&<>\"\\") == std::string::npos; }

class Autostart : public ::testing::Test {
 protected:
  std::string agentsDir() const { return home_.path() + "/Library/LaunchAgents"; }
  std::string plist() const { return agentsDir() + "/" + kLabel + ".plist"; }

  Outcome word(std::vector<std::string> args) {
    ProcessOptions o;
    o.args = std::move(args);
    o.env = envWithHome(home_.path());
    return runToEnd(o);
  }

  TempDir home_;
};

TEST_F(Autostart, InstallWritesTheAgentFileWithFolderAndFileModes) {
  ASSERT_TRUE(plainPath(binaryPath()));
  struct Case {
    mode_t mask;
    unsigned dirMode, fileMode;
  };
  for (const Case c : {Case{022, 0755, 0644}, Case{000, 0755, 0644}, Case{027, 0750, 0640}}) {
    SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.mask);
    TempDir home;
    const mode_t old = ::umask(c.mask);  // inherited by the child
    ProcessOptions o;
    o.args = {"install"};
    o.env = envWithHome(home.path());
    const Outcome r = runToEnd(o);
    ::umask(old);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kInstalled);
    EXPECT_EQ(r.err, "");  // no start-up report
    const std::string file = home.path() + "/Library/LaunchAgents/" + kLabel + ".plist";
    EXPECT_EQ(readFile(file), expectedPlist(binaryPath()));
    EXPECT_EQ(parsedByPlistlib(file), parsedAgent(binaryPath()));
    EXPECT_EQ(modeOf(home.path() + "/Library"), c.dirMode);
    EXPECT_EQ(modeOf(home.path() + "/Library/LaunchAgents"), c.dirMode);
    EXPECT_EQ(modeOf(file), c.fileMode);
    // No token was made: HOME holds the launch agent's folders alone.
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(home.path()))
      entries.push_back(e.path().filename());
    EXPECT_EQ(entries, std::vector<std::string>{"Library"});
  }
}

TEST_F(Autostart, InstallAgainRewritesTheFileAndKeepsItsMode) {
  ASSERT_EQ(word({"install"}).status, 0);
  const std::string first = readFile(plist());
  const Outcome again = word({"install"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, kInstalled);
  EXPECT_EQ(readFile(plist()), first);

  // A longer stale file with a mode of the user's choice: emptied, rewritten,
  // mode unchanged.
  writeFile(plist(), std::string(8192, 'x'));
  ASSERT_EQ(::chmod(plist().c_str(), 0600), 0);
  const Outcome third = word({"install"});
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(readFile(plist()), first);
  EXPECT_EQ(modeOf(plist()), 0600u);
}

TEST_F(Autostart, UninstallRemovesTheFileAndAMissingFileIsSuccess) {
  // No Library folder at all.
  Outcome r = word({"uninstall"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kRemoved);
  EXPECT_EQ(r.err, "");

  ASSERT_EQ(word({"install"}).status, 0);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    r = word({"uninstall"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kRemoved);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(plist()));
  }
  EXPECT_TRUE(fs::is_directory(agentsDir()));  // the folder stays
  EXPECT_FALSE(fs::exists(home_.path() + "/.config"));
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir home;
    const std::string file = home.path() + "/Library/LaunchAgents/" + kLabel + ".plist";
    if (!c.install) {
      fs::create_directories(fs::path(file).parent_path());
      writeFile(file, "old");
    }
    ProcessOptions o;
    o.args = c.args;
    o.env = envWithHome(home.path());
    const Outcome r = runToEnd(o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.install ? kInstalled : kRemoved);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fs::exists(file), c.install);
  }
}

TEST(AutostartWords, AnyOtherFirstArgumentStartsTheService) {
  const std::vector<std::vector<std::string>> cases = {
      {"INSTALL"}, {"Install"}, {"---install"}, {"install "}, {"start"}, {"start", "install"}, {""},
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
    const std::string err = p.stderrText();
    EXPECT_NE(err.find("[ordivex] écoute sur"), std::string::npos) << err;
    if (!args[0].empty()) {
      EXPECT_EQ(err.find(args[0]), std::string::npos) << err;
    }
    EXPECT_FALSE(fs::exists(home.path() + "/Library"));
  }
}

// The recorded program path is the one the program was started by, made
// absolute against the start directory but neither cleaned nor resolved.
TEST_F(Autostart, RecordsTheProgramPathAsStarted) {
  const fs::path binary = binaryPath();
  ASSERT_TRUE(plainPath(binary));
  TempDir place;
  const std::string placeDir = fs::canonical(place.path());  // as getcwd reports it
  const std::string linkName = "ordivex & <agent>";
  fs::create_symlink(binary, place.path() + "/" + linkName);
  const std::string linkInFile = "ordivex &amp; &lt;agent&gt;";
  const std::string up = fs::relative(binary, placeDir);
  ASSERT_EQ(up.rfind("../", 0), 0u) << up;

  struct Case {
    std::string name;
    std::string workDir, program;
    std::string recorded, inFile;
  };
  const std::string binDir = fs::canonical(binary.parent_path());
  const std::string binName = binary.filename();
  const Case cases[] = {
      {"dot-slash", binDir, "./" + binName, binDir + "/" + binName, binDir + "/" + binName},
      {"dot-dot", placeDir, up, placeDir + "/" + up, placeDir + "/" + up},
      {"absolute link", "", place.path() + "/" + linkName, place.path() + "/" + linkName,
       place.path() + "/" + linkInFile},
      {"relative link", placeDir, "./" + linkName, placeDir + "/" + linkName,
       placeDir + "/" + linkInFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessOptions o;
    o.program = c.program;
    o.argv0 = c.program;
    o.workDir = c.workDir;
    o.args = {"install"};
    o.env = envWithHome(home_.path());
    const Outcome r = runToEnd(o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(plist()), expectedPlist(c.inFile));
    EXPECT_EQ(parsedByPlistlib(plist()), parsedAgent(c.recorded));
  }
}

TEST(AutostartHome, UnsetOrEmptyHomeWritesUnderTheWorkingDirectory) {
  for (const std::optional<std::string>& home : {std::optional<std::string>{}, {""}}) {
    SCOPED_TRACE(home ? "empty" : "unset");
    TempDir work;
    const std::string file = work.path() + "/Library/LaunchAgents/" + kLabel + ".plist";
    ProcessOptions o;
    o.args = {"install"};
    o.env = envWithHome(home);
    o.workDir = work.path();
    Outcome r = runToEnd(o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kInstalled);
    EXPECT_EQ(readFile(file), expectedPlist(binaryPath()));

    o.args = {"uninstall"};
    r = runToEnd(o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kRemoved);
    EXPECT_FALSE(fs::exists(file));
  }
}

TEST_F(Autostart, AFileInPlaceOfAFolderFails) {
  struct Case {
    std::string word;
    std::string blocker;  // under HOME, made a plain file
    std::string message;  // after "[ordivex] "
  };
  const std::string h = home_.path();
  const std::string file = "Library/LaunchAgents/" + kLabel + ".plist";
  const Case cases[] = {
      {"install", "Library/LaunchAgents",
       "installation du démarrage auto : mkdir " + h + "/Library/LaunchAgents: not a directory"},
      {"install", "Library",
       "installation du démarrage auto : mkdir " + h + "/Library: not a directory"},
      {"uninstall", "Library",
       "retrait du démarrage auto : remove " + h + "/" + file + ": not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word + " " + c.blocker);
    fs::remove_all(h + "/Library");
    fs::create_directories(fs::path(h + "/" + c.blocker).parent_path());
    writeFile(h + "/" + c.blocker, "not a folder");
    const Outcome r = word({c.word});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    expectSingleLogLine(r.err, "[ordivex] " + c.message);
    EXPECT_EQ(readFile(h + "/" + c.blocker), "not a folder");
    EXPECT_FALSE(fs::exists(h + "/" + file));
  }
}

TEST_F(Autostart, AWriteFailureIsReported) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  fs::create_directories(agentsDir());
  fs::create_symlink("/dev/full", plist());
  const Outcome r = word({"install"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  expectSingleLogLine(r.err, "[ordivex] installation du démarrage auto : write " + plist() +
                                 ": no space left on device");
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
  fs::create_directories(agentsDir());
  writeFile(plist(), "old content\n");
  ASSERT_EQ(::chmod(plist().c_str(), root ? 0644 : 0444), 0);
  ASSERT_EQ(::chmod(agentsDir().c_str(), root ? 0755 : 0555), 0);

  struct Case {
    std::string word, message;
  };
  const Case cases[] = {
      {"install", "installation du démarrage auto : open " + plist() + ": permission denied"},
      {"uninstall", "retrait du démarrage auto : remove " + plist() + ": permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    ProcessOptions o;
    o.env = envWithHome(home_.path());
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
    EXPECT_EQ(readFile(plist()), "old content\n");
  }
}

}  // namespace
}  // namespace ordivex::testing
