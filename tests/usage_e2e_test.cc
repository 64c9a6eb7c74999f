// --help and --version end to end: what they print, that they end at once
// with status 0, and that the version is the one /health gives.
#include <gtest/gtest.h>

#include <filesystem>

#include "service_fixture.h"
#include "service_process.h"

namespace ordivex::testing {
namespace {

namespace fs = std::filesystem;

// An empty status never equals 0, so a program that gives no exit status fails the check as one
// that fails does.
struct Outcome {
  std::optional<int> status;
  std::string out, err;
};

// Runs the program once, waits for its exit before taking either text, and so hands the tests the
// output of a program that has ended.
Outcome run(const std::vector<std::string>& args, const std::string& home) {
  ProcessOptions o;
  o.args = args;
  o.env = serviceEnv(home, freePort());
  ServiceProcess p(o);
  Outcome r;
  r.status = p.waitExit();
  r.out = p.stdoutText();
  r.err = p.stderrText();
  return r;
}

TEST(Usage, HelpPrintsTheWordsVariablesFoldersAndLog) {
  // The third case puts a command after --help: the help must win, and the empty home checked at
  // the end of the loop shows that install was not carried out.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"--help", "install"}}) {
    SCOPED_TRACE(args[0]);
    TempDir home;
    const Outcome r = run(args, home.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // With a start position of 0, rfind can match only at the very beginning, so 0 means the text
    // starts with the name and version.
    EXPECT_EQ(r.out.rfind(std::string("ordivex ") + ORDIVEX_VERSION + " ", 0), 0u) << r.out;
    for (const std::string& s :
         {std::string(
              "Usage : ordivex [install | uninstall | doctor [--json] | --help | --version]\n"),
          std::string("  install "), std::string("  uninstall "),
          std::string("  doctor           vérifie "), std::string("-doctor, --doctor ; --json"),
          std::string("--version"), std::string("ORDIVEX_PORT "),
          std::string("ORDIVEX_ALLOWED_ORIGINS "), std::string("ORDIVEX_ALLOW_NO_TOKEN "),
          "Configuration : " + configFolderIn(home.path()) + "\n",
          std::string("Réglages de la machine (origins, production) : /etc/zentavolta-ordivex\n"),
          std::string("--all-users"), std::string("journalctl --user -u ordivex"),
          std::string("sur 127.0.0.1 uniquement\n(http, et https sur le même port hors Windows)")}) {
      EXPECT_NE(r.out.find(s), std::string::npos) << s;
    }
    // https is served too: the help does not say http alone.
    EXPECT_EQ(r.out.find("http://127.0.0.1 uniquement"), std::string::npos) << r.out;
    // Nothing was started, made or installed.
    EXPECT_TRUE(fs::is_empty(home.path()));
  }
}

TEST(Usage, VersionIsTheOneHealthGives) {
  const std::string line = std::string("ordivex ") + ORDIVEX_VERSION + "\n";
  for (const char* arg : {"--version", "-V"}) {
    SCOPED_TRACE(arg);
    TempDir home;
    const Outcome r = run({arg}, home.path());
    EXPECT_EQ(r.status, 0);
    // The whole output is compared, so an extra line or a missing newline fails too.
    EXPECT_EQ(r.out, line);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_empty(home.path()));
  }
  // The service gets a home of its own, since the homes in the loop must stay empty.
  TempDir home;
  int port = 0;
  auto service = startListening(home.path(), &port);
  const auto health = roundTrip(port, rawRequest("GET", "/health", port));
  ASSERT_TRUE(health);
  // The quotes around the version make the match exact: a version 1.2 is not found in a reply that
  // says "1.2.3".
  EXPECT_NE(health->body.find(std::string("\"version\":\"") + ORDIVEX_VERSION + "\""),
            std::string::npos)
      << health->body;
}

}  // namespace
}  // namespace ordivex::testing
