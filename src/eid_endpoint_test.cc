// The order of the /eid checks, with a stand-in card read that counts calls.
#include "eid_endpoint.h"

#include <gtest/gtest.h>

#include "service.h"
#include "test_service.h"

namespace ordivex {
namespace {

// One request as plain data. The fields stay in a vector, so their order is kept and a name may
// come twice; the path and the HTTP version are the same for every call and are set in
// makeRequest.
struct Call {
  std::string method;
  std::vector<std::pair<std::string, std::string>> fields;
};

// Builds the request from its texts. method_string keeps the method as written, so "get" stays
// different from "GET", and insert adds a field without replacing an earlier one of the same name.
Request makeRequest(const Call& c) {
  Request req;
  req.method_string(c.method);
  req.target("/eid");
  req.version(11);
  for (auto& [k, v] : c.fields) req.insert(k, v);
  return req;
}

// Calls the handler as the pipeline does, with the card read given.
void handleEid(const Request& req, Response& res, Service service, const CardRead& read) {
  service.cardRead = read;
  const RequestTarget target = *parseRequestTarget("/eid");
  RequestContext ctx{req, target, [] { return false; }, {}};
  // The qualified name picks the handler under test and not this four-argument helper of the same
  // name.
  ordivex::handleEid(ctx, res, service);
}

// Each case passes the checks that come before the one it aims at. The first has a good origin and
// token with a bad host, so 421 shows that the host is judged first; the POST has a foreign origin
// and no token, and still gets 405, not 403 or 401.
TEST(EidEndpointTest, RefusalsComeInOrderAndNeverTouchTheCard) {
  const std::pair<std::string, std::string> host{"Host", "127.0.0.1:8788"};
  const std::pair<std::string, std::string> badHost{"Host", "evil:8788"};
  const std::pair<std::string, std::string> origin{"Origin", "http://localhost:3000"};
  const std::pair<std::string, std::string> otherOrigin{"Origin", "http://evil"};
  const std::pair<std::string, std::string> token{"Authorization", "Bearer " + kTestToken};
  const std::pair<std::string, std::string> wrongToken{"Authorization",
                                                       "Bearer " + kTestToken + "x"};
  // allowHeaders says whether the page may read the reply. It is false for the 421 even though
  // that origin is allowed, because the host refusal is written with no origin.
  const struct {
    Call call;
    unsigned status;
    std::string body;
    bool allowHeaders;
  } cases[] = {
      {{"GET", {badHost, origin, token}}, 421, "{\"error\":\"bad host\"}\n", false},
      {{"OPTIONS", {host, origin}}, 204, "", true},
      {{"OPTIONS", {host, otherOrigin}}, 204, "", false},
      {{"POST", {host, otherOrigin}}, 405, "{\"error\":\"method not allowed\"}\n", false},
      {{"HEAD", {host, origin, token}}, 405, "{\"error\":\"method not allowed\"}\n", true},
      {{"get", {host, origin, token}}, 405, "{\"error\":\"method not allowed\"}\n", true},
      {{"GET", {host, otherOrigin}}, 403, "{\"error\":\"origin not allowed\"}\n", false},
      {{"GET", {host, token}}, 403, "{\"error\":\"origin not allowed\"}\n", false},
      {{"GET", {host, origin}}, 401, "{\"error\":\"invalid or missing token\"}\n", true},
      {{"GET", {host, origin, wrongToken}},
       401,
       "{\"error\":\"invalid or missing token\"}\n",
       true},
  };
  const Service service = testService();
  int reads = 0;
  // Counts the call and fails, so a read that slipped through would show twice: in the counter and
  // as a 503 in place of the listed status.
  const CardRead read = [&](std::chrono::milliseconds) {
    ++reads;
    return CardResult<EidData>(cardFailure("", ""));
  };
  for (const auto& c : cases) {
    Response res;
    handleEid(makeRequest(c.call), res, service, read);
    EXPECT_EQ(res.result_int(), c.status) << c.call.method;
    EXPECT_EQ(res.body(), c.body) << c.call.method;
    EXPECT_EQ(res.count("Access-Control-Allow-Origin") == 1, c.allowHeaders) << c.call.method;
  }
  // Checked once after the loop, so the count covers all the cases together.
  EXPECT_EQ(reads, 0);
}

TEST(EidEndpointTest, CardOutcomes) {
  const Service service = testService();
  const Call call{"GET",
                  {{"Host", "localhost:8788"},
                   {"Origin", "http://localhost:3000"},
                   {"Authorization", "Bearer " + kTestToken}}};
  // Starts at zero, so the later comparison with nine seconds (9000 ms) holds only if the read was
  // called with that limit.
  std::chrono::milliseconds asked{0};
  CardResult<EidData> outcome = EidData{};
  const CardRead read = [&](std::chrono::milliseconds allowed) {
    asked = allowed;
    return outcome;
  };

  outcome = cardFailure("aucune carte lue (lecteur/carte absent ?)", "");
  Response failed;
  handleEid(makeRequest(call), failed, service, read);
  EXPECT_EQ(asked, std::chrono::seconds(9));
  EXPECT_EQ(failed.result_int(), 503u);
  EXPECT_EQ(failed.body(), "{\"error\":\"aucune carte lue (lecteur/carte absent ?)\"}\n");
  EXPECT_EQ(failed["Access-Control-Allow-Origin"], "http://localhost:3000");

  EidData holder;
  holder.LastName = "Émile <&>";
  holder.PostalCode = "1000";
  outcome = holder;
  Response ok;
  handleEid(makeRequest(call), ok, service, read);
  EXPECT_EQ(ok.result_int(), 200u);
  EXPECT_EQ(ok.body(),
            "{\"eid\":{\"lastName\":\"Émile \\u003c\\u0026\\u003e\",\"postalCode\":\"1000\"}}\n");
  EXPECT_EQ(ok["Content-Type"], "application/json; charset=utf-8");
}

// With allowNoToken set, the request carries no "Authorization" header and still reaches the card,
// once. Host and origin are valid here, as those checks come before the token check.
TEST(EidEndpointTest, DevelopmentModeNeedsNoToken) {
  Service service = testService();
  service.settings.allowNoToken = true;
  service.pairingToken.clear();
  int reads = 0;
  const CardRead read = [&](std::chrono::milliseconds) {
    ++reads;
    return CardResult<EidData>(EidData{});
  };
  Response res;
  handleEid(makeRequest({"GET", {{"Host", "localhost:8788"}, {"Origin", "http://localhost:3000"}}}),
            res, service, read);
  EXPECT_EQ(res.result_int(), 200u);
  // A record with no field set is still a success: an empty object under "eid", not an error.
  EXPECT_EQ(res.body(), "{\"eid\":{}}\n");
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace ordivex
