// The order of the checks of /eid, /eid/photo and /eid/signed, with stand-in
// card reads that count calls, and the replies to their outcomes.
#include "endpoints/eid_endpoint.h"

#include <gtest/gtest.h>

#include "card/card_texts.h"

#include "endpoints/eid_file_endpoints.h"
#include "endpoints/service.h"
#include "testing/handler_call.h"
#include "testing/test_service.h"

namespace ordivex {
namespace {

using namespace ordivex::testing;

// The path is left out on purpose: the helpers below build a new HandlerCall from this value, so
// one Call can be sent several times and to several paths.
struct Call {
  std::string method;
  Fields fields;
};

using ReadNow = std::function<CardResult<EidData>(std::chrono::milliseconds)>;

// GET /eid's reply to the call, with the card read given.
Response callEid(const Call& c, Service service, const ReadNow& read) {
  service.cardRead = cardReadNow(read);
  HandlerCall call(c.method, "/eid", c.fields);
  return call.run(handleEid, service);
}

using Handler = void (*)(RequestContext&, Response&, const Service&);

// A card path's reply to the call.
Response callHandler(Handler handler, const std::string& path, const Call& c,
                     const Service& service) {
  // The handler argument alone decides which code runs. The path is not routed here, so the two
  // must be given as a matching pair.
  HandlerCall call(c.method, path, c.fields);
  return call.run(handler, service);
}

// Most rows break one rule while the rules before it hold, and some break two to fix the order.
// POST from a refused origin gives 405 and not 403, so the method is checked before the origin.
// GET from a refused origin without a token gives 403 and not 401, so the origin is checked before
// the token. The lower-case "get" is another method than "GET" and is refused.
TEST(EidEndpointTest, RefusalsComeInOrderAndNeverTouchTheCard) {
  const std::pair<std::string, std::string> host{"Host", "127.0.0.1:8788"};
  const std::pair<std::string, std::string> badHost{"Host", "evil:8788"};
  const std::pair<std::string, std::string> origin{"Origin", "http://localhost:3000"};
  const std::pair<std::string, std::string> otherOrigin{"Origin", "http://evil"};
  const std::pair<std::string, std::string> token{"Authorization", "Bearer " + kTestToken};
  // The right token with one byte added: a comparison that stopped at the length of the expected
  // token would accept it.
  const std::pair<std::string, std::string> wrongToken{"Authorization",
                                                       "Bearer " + kTestToken + "x"};
  const struct {
    Call call;
    unsigned status;
    std::string body;
    // Whether the reply names the origin as allowed. It is false in the 421 row even though that
    // origin is allowed, because the bad host reply is written with an empty origin.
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
  Service service = testService();
  int reads = 0;
  service.cardRead = cardReadNow([&](std::chrono::milliseconds) {
    ++reads;
    // If a refusal did let a request through, this failure would give a 503, which no row expects,
    // so the status check would catch it as well as the counter.
    return CardResult<EidData>(cardFailure(CardFailureKind::readFailed, ""));
  });
  service.cardFiles = cardFilesNow([&](EidFileSet, std::chrono::milliseconds) {
    ++reads;
    return CardResult<EidFiles>(cardFailure(CardFailureKind::readFailed, ""));
  });
  const std::pair<std::string, Handler> paths[] = {
      {"/eid", &ordivex::handleEid},
      {"/eid/photo", &handleEidPhoto},
      {"/eid/signed", &handleEidSigned},
  };
  // The ten rows run on each of the three paths, 30 requests in all, so a path that left out or
  // reordered a check would show up by name in the failure message.
  for (const auto& [path, handler] : paths) {
    for (const auto& c : cases) {
      const Response res = callHandler(handler, path, c.call, service);
      EXPECT_EQ(res.result_int(), c.status) << path << " " << c.call.method;
      EXPECT_EQ(res.body(), c.body) << path << " " << c.call.method;
      EXPECT_EQ(res.count("Access-Control-Allow-Origin") == 1, c.allowHeaders)
          << path << " " << c.call.method;
    }
  }
  EXPECT_EQ(reads, 0);
}

TEST(EidEndpointTest, CardOutcomes) {
  const Service service = testService();
  const Call call{"GET",
                  {{"Host", "localhost:8788"},
                   {"Origin", "http://localhost:3000"},
                   {"Authorization", "Bearer " + kTestToken}}};
  std::chrono::milliseconds asked{0};
  CardResult<EidData> outcome = EidData{};
  // Captures by reference: assigning outcome between two calls changes what the next read returns,
  // and asked keeps the time limit that the handler passed.
  const ReadNow read = [&](std::chrono::milliseconds allowed) {
    asked = allowed;
    return outcome;
  };

  outcome = cardFailure(CardFailureKind::noCard, "");
  const Response failed = callEid(call, service, read);
  // The units differ but chrono compares the durations themselves, so 9000 milliseconds equal 9
  // seconds. The number is written out so that a change of kEidDeadline has to be made here too.
  EXPECT_EQ(asked, std::chrono::seconds(9));
  EXPECT_EQ(failed.result_int(), 503u);
  EXPECT_EQ(failed.body(), "{\"error\":\"aucune carte lue (lecteur/carte absent ?)\"}\n");
  // A failure needs the header as much as a success does: without it the browser would not let the
  // page read the error text.
  EXPECT_EQ(failed["Access-Control-Allow-Origin"], "http://localhost:3000");

  EidData holder;
  holder.LastName = "Émile <&>";
  holder.PostalCode = "1000";
  outcome = holder;
  const Response ok = callEid(call, service, read);
  EXPECT_EQ(ok.result_int(), 200u);
  EXPECT_EQ(ok.body(),
            "{\"eid\":{\"lastName\":\"Émile \\u003c\\u0026\\u003e\",\"postalCode\":\"1000\"}}\n");
  EXPECT_EQ(ok["Content-Type"], "application/json; charset=utf-8");
}

// The files each path asks for, and its replies to the read's outcomes.
TEST(EidEndpointTest, PhotoAndSignedFiles) {
  using namespace std::string_literals;
  Service service = testService();
  const Call call{"GET",
                  {{"Host", "127.0.0.1:8788"},
                   {"Origin", "http://localhost:3000"},
                   {"Authorization", "Bearer " + kTestToken}}};
  // Keeps each requested set in order, so its size also shows that one request starts exactly one
  // read.
  std::vector<EidFileSet> asked;
  std::chrono::milliseconds allowed{0};
  CardResult<EidFiles> outcome = EidFiles{};
  service.cardFiles = cardFilesNow([&](EidFileSet files, std::chrono::milliseconds a) {
    asked.push_back(files);
    allowed = a;
    // A copy, because the loop below clears files in it. The photo request empties the five
    // others, and the signed request that follows still needs them in outcome.
    CardResult<EidFiles> r = outcome;
    if (r) {  // the stand-in card gives only what was asked for
      for (unsigned i = 0; i < kEidFileCount; ++i) {
        if (!files.has(static_cast<EidFile>(i))) r->content[i].clear();
      }
    }
    return r;
  });

  EidFiles card;
  // Bytes that a text reply would mangle: zeros, invalid UTF-8, a JPEG start.
  const std::string photo = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x80\xFF\xD9"s;
  // Each field is a tag byte, a length byte and the value: 7, 6, "Dupont", then 8, 4, "Jean". The
  // literals are split after the length because a hex escape takes in every hex digit that
  // follows, and the D of "Dupont" is one. The s suffix keeps the zero bytes, at which a plain C
  // string would end.
  card[EidFile::identity] =
      "\x07\x06"
      "Dupont\x08\x04"
      "Jean\x00\x00"s;
  card[EidFile::identitySignature] = "\x01\x02\x03"s;
  card[EidFile::address] =
      "\x02\x04"
      "1000\x00"s;
  // These two bytes encode to "+/8=", which holds both characters that differ between the standard
  // and the URL-safe base64 alphabets, so the reply is tied to the standard one.
  card[EidFile::addressSignature] = "\xFB\xFF"s;
  card[EidFile::photo] = photo;
  card[EidFile::nationalRegisterCertificate] = "0\x82"s;
  outcome = card;

  const Response image = callHandler(&handleEidPhoto, "/eid/photo", call, service);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], EidFileSet{EidFile::photo});
  EXPECT_EQ(allowed, std::chrono::seconds(9));
  EXPECT_EQ(image.result_int(), 200u);
  EXPECT_EQ(image["Content-Type"], "image/jpeg");
  EXPECT_EQ(image["Access-Control-Allow-Origin"], "http://localhost:3000");
  EXPECT_EQ(image["Cache-Control"], "no-store");
  // The body is the file byte for byte, without the line feed that ends the JSON replies.
  EXPECT_EQ(image.body(), photo);

  const Response signedReply = callHandler(&handleEidSigned, "/eid/signed", call, service);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], EidFileSet::all());
  EXPECT_EQ(signedReply.result_int(), 200u);
  EXPECT_EQ(signedReply["Content-Type"], "application/json; charset=utf-8");
  // The files keep their raw bytes, trailing zeros included: identity is 16 bytes, hence 24
  // characters ending in "==". The eid part shows the values decoded from the identity and address
  // files.
  EXPECT_EQ(signedReply.body(),
            "{\"eid\":{\"lastName\":\"Dupont\",\"firstName\":\"Jean\",\"postalCode\":\"1000\"},"
            "\"files\":{\"identity\":\"BwZEdXBvbnQIBEplYW4AAA==\",\"identitySignature\":\"AQID\","
            "\"address\":\"AgQxMDAwAA==\",\"addressSignature\":\"+/8=\","
            "\"photo\":\"/9j/4AAQSkZJRgCA/9k=\",\"nationalRegisterCertificate\":\"MII=\"}}\n");

  // Failures: the card read's text; an empty photo file is no photo.
  const struct {
    const char* path;
    Handler handler;
    CardResult<EidFiles> outcome;
    std::string body;
  } failures[] = {
      {"/eid/photo", &handleEidPhoto, cardFailure(CardFailureKind::noCard, ""),
       "{\"error\":\"aucune carte lue (lecteur/carte absent ?)\"}\n"},
      {"/eid/signed", &handleEidSigned, cardFailure(CardFailureKind::noPcsc, ""),
       "{\"error\":\"" + std::string(kErrorNoPcsc) + "\"}\n"},  // names pcscd, or Windows' service
      {"/eid/photo", &handleEidPhoto, EidFiles{},
       "{\"error\":\"lecture de la carte impossible\"}\n"},
  };
  for (const auto& f : failures) {
    outcome = f.outcome;
    const Response res = callHandler(f.handler, f.path, call, service);
    EXPECT_EQ(res.result_int(), 503u) << f.path;
    // Also holds for /eid/photo: its failures are JSON, and only a photo that was read is sent as
    // an image.
    EXPECT_EQ(res["Content-Type"], "application/json; charset=utf-8") << f.path;
    EXPECT_EQ(res["Access-Control-Allow-Origin"], "http://localhost:3000") << f.path;
    EXPECT_EQ(res.body(), f.body) << f.path;
  }
}

// A card wait that never ends by itself: gives the read up when asked.
class EndlessWait final : public CardWait<EidData> {
 public:
  // Counted from the moment of each call, so the limit stays an hour ahead and cannot be what ends
  // the wait.
  Clock::time_point limit() const override { return Clock::now() + std::chrono::hours(1); }
  // Stored but never called: the wait never reports an outcome, which leaves the departed client
  // as the reason for it to end.
  void onOutcome(std::function<void()> done) override { done_ = std::move(done); }
  CardResult<EidData> finish() override {
    ++finished;
    return cardFailure(CardFailureKind::noCard, "given up");
  }
  int finished = 0;

 private:
  std::function<void()> done_;
};

// The page goes while the card is awaited: the read is given up at once
// and no reply is written.
TEST(EidEndpointTest, AClientThatLeftGivesItsCardWaitUp) {
  Service service = testService();
  auto wait = std::make_shared<EndlessWait>();
  // Hands out the same shared object that the test holds, so finished can be read after the
  // handler and settle have used it.
  service.cardRead = [&](std::chrono::milliseconds) { return wait; };
  HandlerCall call("GET", "/eid",
                   {{"Host", "localhost:8788"},
                    {"Origin", "http://localhost:3000"},
                    {"Authorization", "Bearer " + kTestToken}},
                   [] { return true; });
  handleEid(call.ctx, call.response, service);
  // An assertion that stops the test, since settle below has nothing to work on without a pending
  // wait.
  ASSERT_TRUE(call.ctx.pending);
  EXPECT_EQ(wait->finished, 0) << "the handler itself never waits";
  settle(call.ctx, call.response);  // returns at once: the wait was given up, not waited for
  EXPECT_EQ(wait->finished, 1);
  EXPECT_TRUE(call.ctx.noReply);
}

// The request has no Authorization header and the service no pairing token, yet the card is read
// once. Host and origin are still sent as allowed values. The empty record gives an empty object,
// not a missing "eid".
TEST(EidEndpointTest, DevelopmentModeNeedsNoToken) {
  Service service = testService();
  service.settings.allowNoToken = true;
  service.pairingToken.clear();
  int reads = 0;
  const ReadNow read = [&](std::chrono::milliseconds) {
    ++reads;
    return CardResult<EidData>(EidData{});
  };
  const Response res = callEid(
      {"GET", {{"Host", "localhost:8788"}, {"Origin", "http://localhost:3000"}}}, service, read);
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res.body(), "{\"eid\":{}}\n");
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace ordivex
