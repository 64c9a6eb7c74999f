// The guards, the router's own replies and /health, called directly.
#include "endpoints/guards.h"

#include <gtest/gtest.h>

#include "endpoints/health.h"
#include "pipeline/router.h"
#include "testing/handler_call.h"

namespace ordivex {
namespace {

using namespace ordivex::testing;

Settings testSettings() {
  Settings s;
  s.listenPort = 8788;
  s.allowedOrigins = {"http://localhost:3000", "https://app.example"};
  return s;
}

// The field names in the order the reply holds them. Comparing the whole list makes a test fail on
// an extra or moved header, not only on a missing one.
std::vector<std::string> names(const Response& res) {
  std::vector<std::string> out;
  for (const auto& f : res) out.emplace_back(f.name_string());
  return out;
}

// The port must be there and match as text, so a leading zero is refused although the number is
// the same. The last two rows set the target against the Host header, once each way: the authority
// in an absolute-form target decides, and the header is then ignored.
TEST(GuardsTest, HostAllowed) {
  const struct {
    std::string target, host;
    bool want;
  } cases[] = {
      {"/health", "127.0.0.1:8788", true},
      {"/health", "localhost:8788", true},
      {"/health", "LOCALHOST:8788", true},
      {"/health", "127.0.0.1", false},
      {"/health", "localhost", false},
      {"/health", "127.0.0.1:80", false},
      {"/health", "localhost:08788", false},
      {"/health", "localhost.:8788", false},
      {"/health", "[::1]:8788", false},
      {"/health", "0.0.0.0:8788", false},
      {"/health", "evil.example:8788", false},
      {"/health", "", false},
      {"http://127.0.0.1:8788/health", "evil.example", true},
      {"http://evil.example:8788/health", "127.0.0.1:8788", false},
  };
  const Settings s = testSettings();
  for (const auto& c : cases) {
    HandlerCall c2("GET", c.target, {{"Host", c.host}});
    EXPECT_EQ(hostAllowed(c2.request, c2.target, s), c.want) << c.target << " / " << c.host;
  }
  // No Host field at all, unlike the row above with an empty one; both must be refused.
  HandlerCall noHost("GET", "/health");
  EXPECT_FALSE(hostAllowed(noHost.request, noHost.target, s));
}

// Nothing is normalised before the comparison. A trailing slash, capitals or a spelled-out default
// port such as :443 for https make another origin. "null" is what browsers send for an origin they
// will not name, and it gets no special treatment.
TEST(GuardsTest, OriginMatchesExactly) {
  const Settings s = testSettings();
  EXPECT_TRUE(originAllowed("http://localhost:3000", s));
  for (const char* o : {"http://localhost:3000/", "HTTP://LOCALHOST:3000",
                        "http://localhost:3000:80", "null", "", "https://app.example:443"}) {
    EXPECT_FALSE(originAllowed(o, s)) << o;
  }
}

TEST(GuardsTest, PreflightHeadersDependOnOriginAndRequest) {
  const Settings s = testSettings();
  // In the order in which setCORS and then setPrivateNetwork set them, because the lists are
  // compared in order.
  const std::vector<std::string> all = {"Vary",
                                        "Cache-Control",
                                        "Access-Control-Allow-Origin",
                                        "Access-Control-Allow-Headers",
                                        "Access-Control-Allow-Methods",
                                        "Access-Control-Allow-Private-Network"};
  // All but the last name: an allowed origin that did not ask for private network access with the
  // exact value "true".
  const std::vector<std::string> cors(all.begin(), all.end() - 1);
  // The first two names, which are set whatever the origin is.
  const std::vector<std::string> bare(all.begin(), all.begin() + 2);
  const struct {
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::string> want;
  } cases[] = {
      {{{"Origin", "http://localhost:3000"}, {"Access-Control-Request-Private-Network", "true"}},
       all},
      {{{"Origin", "http://localhost:3000"}}, cors},
      {{{"Origin", "http://localhost:3000"}, {"Access-Control-Request-Private-Network", "TRUE"}},
       cors},
      {{{"Origin", "http://other:3000"}, {"Access-Control-Request-Private-Network", "true"}}, bare},
      {{{"Access-Control-Request-Private-Network", "true"}}, bare},
      {{{"Origin", "http://other"}, {"Origin", "http://localhost:3000"}}, bare},  // first counts
  };
  for (const auto& c : cases) {
    auto fields = c.fields;
    // Without an allowed host commonOpening would answer 421 and never reach the preflight
    // headers.
    fields.insert(fields.begin(), {"Host", "127.0.0.1:8788"});
    HandlerCall c2("OPTIONS", "/health", fields);
    Response res;
    ASSERT_TRUE(commonOpening(c2.ctx, res, s));
    EXPECT_EQ(res.result_int(), 204u);
    EXPECT_EQ(names(res), c.want);
    EXPECT_TRUE(res.body().empty());
  }
}

TEST(GuardsTest, BadHostComesFirstAndCarriesNoAllowOrigin) {
  const Settings s = testSettings();
  // OPTIONS is tried as well, to show that the host check comes before the preflight answer. The
  // origin is an allowed one, so the missing allow headers are due to the host alone.
  for (const char* method : {"GET", "OPTIONS"}) {
    HandlerCall c(method, "/health", {{"Host", "x:8788"}, {"Origin", "http://localhost:3000"}});
    Response res;
    ASSERT_TRUE(commonOpening(c.ctx, res, s));
    EXPECT_EQ(res.result_int(), 421u);
    EXPECT_EQ(res.body(), "{\"error\":\"bad host\"}\n");
    EXPECT_EQ(names(res), (std::vector<std::string>{"Vary", "Cache-Control", "Content-Type"}));
  }
}

// The lower-case "options" is not the OPTIONS method, so it gets the normal 200 like the others.
// No token or origin is sent, and none is needed.
TEST(HealthTest, AnswersEveryMethodButOptions) {
  Settings s = testSettings();
  for (const char* method : {"GET", "POST", "PUT", "DELETE", "options", "HEAD"}) {
    HandlerCall c(method, "/health", {{"Host", "localhost:8788"}});
    const Response& res = c.run(handleHealth, s, healthBody(s));
    EXPECT_EQ(res.result_int(), 200u) << method;
    EXPECT_EQ(res.body(), "{\"status\":\"ok\",\"tokenRequired\":true,\"version\":\"0.1.0\"}\n");
    EXPECT_EQ(res["Content-Type"], "application/json; charset=utf-8");
    EXPECT_EQ(res.count("Access-Control-Allow-Origin"), 0u);
  }
  s.allowNoToken = true;
  // The body is passed in ready-made, so the changed setting shows only because healthBody is
  // called again here.
  HandlerCall c("GET", "/health", {{"Host", "localhost:8788"}});
  const Response& res = c.run(handleHealth, s, healthBody(s));
  EXPECT_EQ(res.body(), "{\"status\":\"ok\",\"tokenRequired\":false,\"version\":\"0.1.0\"}\n");
}

// Only the plain path, its percent-encoded form (%68 is h) and the one with a query reach the
// handler, hence 3 hits at the end. A path that changes when cleaned is redirected without calling
// it, and the query is kept. In "/x/..%2Fhealth" the encoded slash counts as a separator. In the
// last row the segment with the encoded line break is removed by "..", so Location is just "/".
TEST(RouterTest, ExactMatchRedirectAndNotFound) {
  Router router;
  int hits = 0;
  router.add("/health", [&](RequestContext&, Response& res) {
    ++hits;
    res.body() = "ok";
  });
  const struct {
    std::string target;
    unsigned status;
    std::string location;
  } cases[] = {
      {"/health", 200, ""},
      {"/%68ealth", 200, ""},
      {"/health?x", 200, ""},
      {"//health", 307, "/health"},
      {"/./health?x=1", 307, "/health?x=1"},
      {"/a/../health", 307, "/health"},
      {"/x/..%2Fhealth", 307, "/health"},
      {"/health/", 404, ""},
      {"/health/x", 404, ""},
      {"/", 404, ""},
      {"/status", 404, ""},
      {"/HEALTH", 404, ""},
      {"/a%0d%0aSet-Cookie:x/..//", 307, "/"},
  };
  for (const auto& c : cases) {
    HandlerCall c2("GET", c.target, {{"Host", "127.0.0.1:8788"}});
    Response res;
    router.dispatch(c2.ctx, res);
    EXPECT_EQ(res.result_int(), c.status) << c.target;
    if (c.status == 307) {
      EXPECT_EQ(res["Location"], c.location) << c.target;
    }
    if (c.status == 404) {
      EXPECT_EQ(res.body(), "404 page not found\n");
      // The full list again: the router's own 404 carries no CORS headers, since no handler has
      // run.
      EXPECT_EQ(names(res), (std::vector<std::string>{"Content-Type", "X-Content-Type-Options"}));
      EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
    }
  }
  EXPECT_EQ(hits, 3);
}

}  // namespace
}  // namespace ordivex
