// Another user of the computer against the service: its programs' connections
// are closed at accept, over plain HTTP and TLS alike, before a byte of them
// is read, so that a forged POST /pair shows no dialog. The other user is uid
// 65534 through setpriv, its client curl.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace ordivex::testing {
namespace {

namespace fs = std::filesystem;

// The stand-in dialog notes each showing in $FAKE_DIALOG_DIR and refuses.
constexpr char kNotingDialog[] = "#!/bin/sh\ntouch \"$FAKE_DIALOG_DIR/shown.$$\"\nexit 1\n";

const std::string kRefusedLine =
    "[ordivex] connexion refus\xC3\xA9"
    "e : elle vient d'un autre utilisateur de cet ordinateur (uid 65534)";

struct CurlRun {
  int status = -1;
  std::string out;
};

// curl with the arguments, as uid 65534 or as this user.
CurlRun curl(bool asOtherUser, const std::vector<std::string>& args) {
  ProcessOptions o;
  o.env = {{"PATH", "/usr/bin:/bin"}};
  std::vector<std::string> words = {"-sS", "-m", "10", "-o", "-", "-w", "|%{http_code}"};
  words.insert(words.end(), args.begin(), args.end());
  if (asOtherUser) {
    o.program = "/usr/bin/setpriv";
    o.argv0 = "setpriv";
    o.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", "/usr/bin/curl"};
    o.args.insert(o.args.end(), words.begin(), words.end());
  } else {
    o.program = "/usr/bin/curl";
    o.argv0 = "curl";
    o.args = words;
  }
  ServiceProcess p(o);
  CurlRun run;
  run.status = p.waitExit(std::chrono::seconds(20)).value_or(-1);
  run.out = p.stdoutText();
  return run;
}

class PeerE2E : public ServiceFixture {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    for (const char* tool : {"/usr/bin/setpriv", "/usr/bin/curl"}) {
      if (::access(tool, X_OK) != 0) GTEST_SKIP() << "needs " << tool;
    }
  }

  std::size_t shown() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dialogs_.path())) {
      n += e.path().filename().string().rfind("shown.", 0) == 0;
    }
    return n;
  }

  std::string url(const char* scheme, const char* path) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
  }

  TempDir dialogs_;
};

TEST_F(PeerE2E, AnotherUsersConnectionsAreClosedBeforeTheyAreRead) {
  ASSERT_NO_FATAL_FAILURE(
      startPaired({{"PATH", withFakeDialog(kNotingDialog)}, {"FAKE_DIALOG_DIR", dialogs_.path()}}));
  const std::vector<std::string> forgedPair = {
      "-X", "POST", "-H", "Origin: " + kTestOrigin, "-H", "Content-Length: 0"};
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<int> curlFailures;  // closed at once: no reply, or no handshake
  };
  std::vector<Case> cases = {
      {"GET /health", {url("http", "/health")}, {52, 56}},
      {"GET /health over TLS", {"-k", url("https", "/health")}, {35, 56}},
      {"GET /readers with the token",
       {"-H", "Authorization: Bearer " + token_, "-H", "Origin: " + kTestOrigin,
        url("http", "/readers")},
       {52, 56}},
  };
  cases.push_back({"POST /pair with a page's origin", forgedPair, {52, 56}});
  cases.back().args.push_back(url("http", "/pair"));
  cases.push_back({"POST /pair over TLS", forgedPair, {35, 56}});
  cases.back().args.insert(cases.back().args.begin(), "-k");
  cases.back().args.push_back(url("https", "/pair"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CurlRun run = curl(true, c.args);
    EXPECT_TRUE(std::find(c.curlFailures.begin(), c.curlFailures.end(), run.status) !=
                c.curlFailures.end())
        << "curl status " << run.status << ", output " << run.out;
    EXPECT_EQ(run.out, "|000");  // not a byte of a reply
  }
  EXPECT_EQ(shown(), 0u) << "a dialog opened for another user's request";
  const std::string log = this->log();
  EXPECT_NE(log.find(kRefusedLine), std::string::npos) << log;
  EXPECT_EQ(log.find("[ordivex] appairage"), log.find("[ordivex] appairage par dialogue natif"))
      << "a pairing request reached the service: " << log;

  // This user's programs are served as ever, on the same service.
  EXPECT_EQ(curl(false, {url("http", "/health")}).out,
            "{\"status\":\"ok\",\"tokenRequired\":true,\"version\":\"0.1.0\"}\n|200");
  EXPECT_EQ(curl(false, {"-k", url("https", "/health")}).out,
            "{\"status\":\"ok\",\"tokenRequired\":true,\"version\":\"0.1.0\"}\n|200");
  std::vector<std::string> ownPair = forgedPair;
  ownPair.push_back(url("http", "/pair"));
  EXPECT_EQ(curl(false, ownPair).status, 0);  // answered, once the dialog refused
  EXPECT_TRUE(eventually([&] { return shown() == 1; })) << "the stand-in dialog never showed";
  expectStillSound();
}

// A flood of another user's connections costs one log line a second.
TEST_F(PeerE2E, RefusalsAreLoggedOnceASecondAtMost) {
  ASSERT_NO_FATAL_FAILURE(startService());
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> args;
  for (int i = 0; i < 20; ++i) args.push_back(url("http", "/health"));
  curl(true, args);  // one curl, twenty connections
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string log = this->log();
  std::size_t lines = 0;
  for (std::size_t at = log.find(kRefusedLine); at != std::string::npos;
       at = log.find(kRefusedLine, at + 1)) {
    ++lines;
  }
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, static_cast<std::size_t>(seconds) + 2) << log;
  expectStillSound();
}

}  // namespace
}  // namespace ordivex::testing
