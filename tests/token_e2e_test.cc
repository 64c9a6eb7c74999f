// The pairing token end to end: its file, its reuse, and the bearer check
// through GET /eid. The service's PC/SC client is pointed at a socket that does
// not exist, so a request that passes every check gets the 503 of a missing
// smart-card service at once, and one that fails the token check gets 401.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "service_fixture.h"
#include "service_process.h"

namespace ordivex::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPcscDown = "{\"error\":\"PC/SC indisponible (pcscd non démarré ?)\"}\n";
const std::string kBadToken = "{\"error\":\"invalid or missing token\"}\n";

class TokenE2E : public ServiceFixture {
 protected:
  // Starts the service without a smart-card service and with a dialog
  // program that approves, so /pair tells the token in memory.
  void start(const std::map<std::string, std::string>& extraEnv = {}) {
    std::map<std::string, std::string> env = {
        {"PCSCLITE_CSOCK_NAME", home_.path() + "/no-pcscd.comm"},
        {"PATH", withFakeDialog("#!/bin/sh\nexit 0\n")}};
    for (const auto& [k, v] : extraEnv) env[k] = v;
    startService(env);
  }

  // The token the running service hands out after approval.
  std::string pairedToken() {
    auto r = roundTrip(port_, rawRequest("POST", "/pair", port_, {"Origin: " + kTestOrigin}));
    if (!r || r->status != 200) return "(no token)";
    const std::string prefix = "{\"token\":\"";
    return r->body.substr(prefix.size(), r->body.size() - prefix.size() - 3);
  }

  std::optional<HttpReply> eid(const std::vector<std::string>& authorization) {
    std::vector<std::string> headers = {"Origin: " + kTestOrigin};
    for (const auto& a : authorization) headers.push_back("Authorization: " + a);
    return roundTrip(port_, rawRequest("GET", "/eid", port_, headers));
  }
};

TEST_F(TokenE2E, MadeOnceWithPrivateModesAndReused) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string token = readFile(tokenPath());
  EXPECT_EQ(token.size(), 48u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  EXPECT_EQ(pairedToken(), token);
  struct stat st {};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(tokenPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(log().find("jeton dans " + tokenPath() + "\n"), std::string::npos);
  EXPECT_EQ(log().find(token), std::string::npos);

  const auto before = fs::last_write_time(tokenPath());
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(pairedToken(), token);
  EXPECT_EQ(readFile(tokenPath()), token);
  EXPECT_EQ(fs::last_write_time(tokenPath()), before);
  EXPECT_EQ(log().find(token), std::string::npos);
}

TEST_F(TokenE2E, ExistingFileIsTrimmedAndKept) {
  const std::string t48 = "0123456789abcdef0123456789abcdef0123456789abcdef";
  const struct {
    std::string content, token;
  } cases[] = {
      {t48 + "\n", t48},
      {t48 + "\r\n", t48},
      {std::string(32, 'f'), std::string(32, 'f')},
  };
  fs::create_directories(folder());
  for (const auto& c : cases) {
    writeFile(tokenPath(), c.content);
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(pairedToken(), c.token);
    EXPECT_EQ(readFile(tokenPath()), c.content);
    auto r = eid({"Bearer " + c.token});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, kPcscDown);
  }
}

TEST_F(TokenE2E, BlankFileIsReplaced) {
  fs::create_directories(folder());
  writeFile(tokenPath(), "  \n\n\t");
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string token = readFile(tokenPath());
  EXPECT_EQ(token.size(), 48u);
  EXPECT_EQ(pairedToken(), token);
}

TEST_F(TokenE2E, DirectoryInPlaceGivesANewTokenEachStartAndWritesNothing) {
  fs::create_directories(tokenPath());
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string first = pairedToken();
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string second = pairedToken();
  EXPECT_EQ(first.size(), 48u);
  EXPECT_EQ(second.size(), 48u);
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::is_empty(tokenPath()));
  // Nothing but the token's place and the certificate for https.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"loopback.crt", "loopback.key", "token"}));
}

TEST_F(TokenE2E, AuthorizationValues) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string t = readFile(tokenPath());
  std::string changed = t;
  changed[10] = changed[10] == 'a' ? 'b' : 'a';
  const struct {
    std::vector<std::string> values;
    bool passes;
  } cases[] = {
      {{"Bearer " + t}, true},
      {{"Bearer " + t + "  "}, true},  // blanks around a header value are not part of it
      {{"bearer " + t}, false},
      {{"BEARER " + t}, false},
      {{"Bearer  " + t}, false},
      {{"Bearer "}, false},
      {{"Bearer " + t + "0"}, false},
      {{"Bearer " + t.substr(1)}, false},
      {{"Bearer " + changed}, false},
      {{t}, false},
      {{"Basic " + t}, false},
      {{}, false},
      {{"Bearer " + t, "Bearer x"}, true},
      {{"Bearer x", "Bearer " + t}, false},
  };
  for (const auto& c : cases) {
    auto r = eid(c.values);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, c.passes ? kPcscDown : kBadToken)
        << (c.values.empty() ? "(none)" : c.values[0]);
  }
  EXPECT_EQ(log().find(t), std::string::npos);
}

TEST_F(TokenE2E, RefusalsComeInOrderBeforeTheCard) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string t = readFile(tokenPath());
  const struct {
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      // A wrong method before a wrong origin, a wrong origin before a missing token.
      {rawRequest("POST", "/eid", port_, {"Origin: http://evil"}), 405,
       "{\"error\":\"method not allowed\"}\n"},
      {rawRequest("GET", "/eid", port_, {"Origin: http://evil"}), 403,
       "{\"error\":\"origin not allowed\"}\n"},
      {rawRequest("GET", "/eid", port_, {"Authorization: Bearer " + t}), 403,
       "{\"error\":\"origin not allowed\"}\n"},
      {rawRequest("GET", "/eid", port_, {"Origin: " + kTestOrigin}), 401, kBadToken},
      {"GET /eid HTTP/1.1\r\nHost: evil:" + std::to_string(port_) + "\r\nOrigin: " + kTestOrigin +
           "\r\nAuthorization: Bearer " + t + "\r\n\r\n",
       421, "{\"error\":\"bad host\"}\n"},
  };
  for (const auto& c : cases) {
    auto r = roundTrip(port_, c.request);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.request;
    EXPECT_EQ(r->body, c.body) << c.request;
  }
  // HEAD is refused with the headers of the 405 and no body.
  HttpClient c(port_);
  ASSERT_TRUE(c.send(rawRequest("HEAD", "/eid", port_, {"Origin: " + kTestOrigin})));
  auto head = c.read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 405);
  EXPECT_EQ(head->header("Access-Control-Allow-Origin"), kTestOrigin);
}

TEST_F(TokenE2E, DevelopmentModeReadsWithoutToken) {
  ASSERT_NO_FATAL_FAILURE(start({{"ORDIVEX_ALLOW_NO_TOKEN", "1"}}));
  auto r = eid({});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, kPcscDown);
  EXPECT_FALSE(fs::exists(tokenPath()));  // only the certificate for https is made
  r = roundTrip(port_, rawRequest("POST", "/pair", port_, {"Origin: " + kTestOrigin}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"token\":\"\"}\n");
}

}  // namespace
}  // namespace ordivex::testing
