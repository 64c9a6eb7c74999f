// The request pipeline without a socket: the HTTP layer's 400s, the target
// handed to handlers, and the finishing of every reply.
#include "pipeline/request_pipeline.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "testing/test_request.h"

namespace ordivex {
namespace {

using namespace ordivex::testing;

// Each row goes through respond with keepAlive true, so a closed connection can only come from the
// refusal itself. Methods are case-sensitive, which is why "options" with "*" is refused while
// "OPTIONS" is answered.
TEST(RequestPipelineTest, TheHttpLayerRefusesBeforeAnyHandler) {
  const struct {
    std::string method, target;
    unsigned version;
    std::vector<std::pair<std::string, std::string>> fields;
    unsigned status;
  } cases[] = {
      {"GET", "/r", 11, {}, 400},                              // no Host in HTTP/1.1
      {"GET", "/r", 11, {{"Host", "a"}, {"Host", "b"}}, 400},  // two Hosts
      {"GET", "*", 11, {{"Host", "a"}}, 400},                  // "*" is for OPTIONS only
      {"options", "*", 11, {{"Host", "a"}}, 400},
      {"GET", "/%zz", 11, {{"Host", "a"}}, 400},  // bad escape
      {"GET", "r", 11, {{"Host", "a"}}, 400},     // neither form
      {"OPTIONS", "*", 11, {{"Host", "a"}}, 200},
      {"GET", "/r", 10, {}, 200},  // HTTP/1.0 needs no Host
      {"GET", "/%72", 11, {{"Host", "a"}}, 200},
  };
  int handled = 0;
  Router router;
  // The single route counts its calls; "/%72" reaches it too, because the pipeline decodes %72 to
  // "r" before dispatch.
  router.add("/r", [&](RequestContext&, Response&) { ++handled; });
  int want = 0;
  for (const auto& c : cases) {
    const Reply reply = respond(makeRequest(c.method, c.target, c.fields, c.version), true, router,
                                [] { return false; });
    EXPECT_EQ(reply.response.result_int(), c.status) << c.method << " " << c.target;
    // A refusal comes from plainErrorReply and skips finishReply, which is what adds the Date
    // header.
    if (c.status == 400) {
      EXPECT_EQ(reply.response.body(), "400 Bad Request");
      EXPECT_EQ(reply.response["Connection"], "close");
      EXPECT_FALSE(reply.keepOpen);
      EXPECT_EQ(reply.response.count("Date"), 0u);
    } else {
      EXPECT_TRUE(reply.keepOpen);
      EXPECT_EQ(reply.response.count("Date"), 1u);
      // "OPTIONS *" is answered without dispatch, so it is left out. Two rows remain, the HTTP/1.0
      // one and "/%72", and handled must equal 2: no refused row reached the handler.
      if (c.target != "*") ++want;
    }
  }
  EXPECT_EQ(handled, want);
}

// The handler copies what it sees into locals, so the checks can run after respond has returned
// and its context is gone.
TEST(RequestPipelineTest, HandlersGetTheParsedTargetTheProbeAndTheirAfterWrite) {
  Router router;
  std::string path, authority;
  bool probed = false;
  int afterWrites = 0;
  router.add("/r", [&](RequestContext& ctx, Response& res) {
    path = ctx.target.path;
    authority = std::string(ctx.target.authority);
    probed = ctx.clientGone();
    ctx.afterWrite = [&] { ++afterWrites; };
    res.body() = "body";
  });
  // The absolute-form target and the Host header disagree on purpose: the authority must come from
  // the target. The probe returns true to show that the handler gets this very function, and that
  // respond still builds the reply when the client has gone.
  Reply reply = respond(makeRequest("GET", "http://localhost:8788/%72?q", {{"Host", "x"}}), true,
                        router, [] { return true; });
  EXPECT_EQ(path, "/r");
  EXPECT_EQ(authority, "localhost:8788");
  EXPECT_TRUE(probed);
  ASSERT_TRUE(reply.afterWrite);
  EXPECT_EQ(afterWrites, 0) << "run by the server, after the write";
  reply.afterWrite();
  EXPECT_EQ(afterWrites, 1);
}

// A handler whose client has gone gives its reply up: nothing to write, the
// connection closes even when it could stay open, and afterWrite still runs.
TEST(RequestPipelineTest, AGivenUpReplyClosesTheConnectionAndKeepsItsAfterWrite) {
  Router router;
  int afterWrites = 0;
  router.add("/r", [&](RequestContext& ctx, Response&) {
    ctx.afterWrite = [&] { ++afterWrites; };
    ctx.noReply = true;
  });
  router.add("/kept", [](RequestContext&, Response& res) { res.body() = "kept"; });
  const auto host = std::vector<std::pair<std::string, std::string>>{{"Host", "h"}};
  // keepAlive is true here, so keepOpen is false only because of noReply. finishReply moves
  // afterWrite into the reply before it returns early for noReply; the other order would lose the
  // handler's work.
  Reply reply = respond(makeRequest("POST", "/r", host), true, router, [] { return true; });
  EXPECT_TRUE(reply.noReply);
  EXPECT_FALSE(reply.keepOpen);
  ASSERT_TRUE(reply.afterWrite);
  reply.afterWrite();
  EXPECT_EQ(afterWrites, 1);

  // The counterpart: with the same router and keepAlive, a handler that leaves noReply alone keeps
  // the connection open.
  const Reply kept = respond(makeRequest("GET", "/kept", host), true, router, [] { return false; });
  EXPECT_FALSE(kept.noReply);
  EXPECT_TRUE(kept.keepOpen);
}

// Compares replies that differ in one respect each: method, keepAlive or status.
TEST(RequestPipelineTest, FinishingSetsLengthHeadAndConnection) {
  Router router;
  router.add("/r", [](RequestContext&, Response& res) { res.body() = "12345"; });
  // Sets a body on a 204 deliberately, to show that finishing discards it.
  router.add("/empty", [](RequestContext&, Response& res) {
    res.result(http::status::no_content);
    res.body() = "dropped";
  });
  const auto host = std::vector<std::pair<std::string, std::string>>{{"Host", "h"}};

  const Reply get = respond(makeRequest("GET", "/r", host), true, router, [] { return false; });
  EXPECT_EQ(get.response["Content-Length"], "5");
  EXPECT_FALSE(get.headersOnly);
  // Persistence is the default in HTTP/1.1, so keep_alive(true) writes no Connection header; the
  // closing reply below needs an explicit "close".
  EXPECT_EQ(get.response.count("Connection"), 0u);

  // A HEAD reply announces the length GET would have, 5, so the body must still be there when the
  // length is computed; headersOnly tells the server not to send it.
  const Reply head = respond(makeRequest("HEAD", "/r", host), true, router, [] { return false; });
  EXPECT_TRUE(head.headersOnly);
  EXPECT_EQ(head.response["Content-Length"], "5");

  const Reply closing =
      respond(makeRequest("GET", "/r", host), false, router, [] { return false; });
  EXPECT_FALSE(closing.keepOpen);
  EXPECT_EQ(closing.response["Connection"], "close");

  // A 204 may carry neither a body nor a Content-Length, so the header must be absent, not "0".
  const Reply empty =
      respond(makeRequest("GET", "/empty", host), true, router, [] { return false; });
  EXPECT_EQ(empty.response.result_int(), 204u);
  EXPECT_TRUE(empty.response.body().empty());
  EXPECT_EQ(empty.response.count("Content-Length"), 0u);
}

}  // namespace
}  // namespace ordivex
