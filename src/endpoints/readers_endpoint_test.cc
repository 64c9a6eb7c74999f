// GET /readers and GET /events over a stand-in reader feed: the snapshot's
// JSON, the stream's events, its keep-alive comments and its end.
#include "endpoints/readers_endpoint.h"

#include <gtest/gtest.h>

#include "card/card_texts.h"

#include <deque>
#include <thread>

#include "endpoints/routes.h"
#include "pipeline/request_pipeline.h"
#include "testing/handler_call.h"
#include "testing/test_service.h"

namespace ordivex {
namespace {

using namespace ordivex::testing;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Hands out the lists queued, one per call, then nothing until `until`.
class FakeFeed final : public ReaderFeed {
 public:
  ReaderList now = std::vector<ReaderInfo>();
  std::deque<ReaderList> changes;
  int watching = 0;

  ReaderList snapshot() override { return now; }
  std::unique_ptr<ReaderWatch> watch() override {
    class Watch final : public ReaderWatch {
     public:
      explicit Watch(FakeFeed& f) : feed_(f) { ++feed_.watching; }
      ~Watch() override { --feed_.watching; }
      std::optional<ReaderList> next(Clock::time_point until) override {
        if (!first_) {
          first_ = true;
          return feed_.now;
        }
        if (feed_.changes.empty()) {
          std::this_thread::sleep_until(until);
          return std::nullopt;
        }
        ReaderList r = feed_.changes.front();
        feed_.changes.pop_front();
        return r;
      }

     private:
      FakeFeed& feed_;
      bool first_ = false;
    };
    return std::make_unique<Watch>(*this);
  }
};

Request get(std::string_view target) {
  return makeRequest("GET", target,
                     {{"Host", "127.0.0.1:8788"},
                      {"Origin", "http://localhost:3000"},
                      {"Authorization", "Bearer " + kTestToken}});
}

// The reply as the server has it: respond, then, for a reply that waits,
// the wait and resume.
Reply answer(const Request& req, const Router& router, const ClientGone& gone) {
  Reply r = respond(req, true, router, gone);
  if (!r.pending) return r;
  awaitNow(*r.pending, gone);
  return resume(req, true, std::move(r), gone);
}

const ReaderInfo kEmpty{"Lecteur A", false, ""};
const ReaderInfo kWithCard{"Lecteur \"B\"", true, std::string("\x3B\x98\x13\x00\xAD", 5)};

TEST(ReadersJsonTest, NamesAreEscapedAndTheAtrIsHexOnlyWithACard) {
  EXPECT_EQ(readersJson({}), R"({"readers":[]})");
  EXPECT_EQ(readersJson({kEmpty, kWithCard, {"C", false, "\x3B"}}),
            R"({"readers":[{"name":"Lecteur A","card":false},)"
            R"({"name":"Lecteur \"B\"","card":true,"atr":"3B981300AD"},)"
            R"({"name":"C","card":false}]})");
}

TEST(ReadersEndpointTest, SnapshotOrTheMissingService) {
  FakeFeed feed;
  feed.now = std::vector<ReaderInfo>{kWithCard};
  Service service = testService();
  const Router router = buildRouter(service);
  // No feed at all: the smart-card service is not there.
  Reply r = answer(get("/readers"), router, [] { return false; });
  EXPECT_EQ(r.response.result_int(), 503);
  // The text names pcscd, or Windows' smart-card service.
  EXPECT_EQ(r.response.body(), "{\"error\":\"" + std::string(kErrorNoPcsc) + "\"}\n");
  service.readerFeed = &feed;
  r = answer(get("/readers"), router, [] { return false; });
  EXPECT_EQ(r.response.result_int(), 200);
  EXPECT_EQ(r.response.body(), readersJson({kWithCard}) + "\n");
  EXPECT_EQ(r.response[http::field::content_length], std::to_string(r.response.body().size()));
  feed.now = fail("PC/SC indisponible (pcscd non démarré ?)");
  r = answer(get("/readers"), router, [] { return false; });
  EXPECT_EQ(r.response.result_int(), 503);
}

// Runs the streamed body of a reply as the server does, keeping what it
// writes, until it ends or has written `steps` pieces. Its steps must come
// at once: a step function that blocks would stall every connection.
std::string runStream(Reply& reply, int steps = 1000) {
  std::string out;
  int wakes = 0;
  const StreamWake wake = [&] { ++wakes; };
  for (;;) {
    const auto before = Clock::now();
    StreamStep step = reply.streamBody(wake);
    EXPECT_LT(Clock::now() - before, 2s) << "a step waited";
    out += step.bytes;
    if (step.end) break;
    if (!step.bytes.empty() && --steps == 0) break;
    std::this_thread::sleep_until(step.next);
  }
  return out;
}

TEST(ReadersEndpointTest, StreamSendsEachChangeAndKeepsAliveUntilTheClientGoes) {
  FakeFeed feed;
  feed.now = std::vector<ReaderInfo>{kEmpty};
  feed.changes = {std::vector<ReaderInfo>{kWithCard}, std::vector<ReaderInfo>{}};
  Service service = testService();
  service.readerFeed = &feed;
  service.eventKeepAlive = 50ms;
  const Router router = buildRouter(service);
  const auto start = Clock::now();
  Reply r = answer(get("/events"), router, [&] { return Clock::now() - start > 700ms; });
  ASSERT_TRUE(r.streamBody);
  EXPECT_FALSE(r.keepOpen);
  EXPECT_EQ(r.response.result_int(), 200);
  EXPECT_EQ(r.response[http::field::content_type], "text/event-stream");
  EXPECT_EQ(r.response[http::field::connection], "close");
  EXPECT_FALSE(r.response.has_content_length());
  EXPECT_EQ(r.response[http::field::access_control_allow_origin], "http://localhost:3000");
  const std::string out = runStream(r);
  const std::string events = "event: readers\ndata: " + readersJson({kEmpty}) +
                             "\n\nevent: readers\ndata: " + readersJson({kWithCard}) +
                             "\n\nevent: readers\ndata: " + readersJson({}) + "\n\n";
  ASSERT_EQ(out.substr(0, events.size()), events);
  // Then only keep-alive comments, about one per 50 ms, until the client went.
  const std::string rest = out.substr(events.size());
  std::size_t comments = 0;
  for (std::size_t at = 0; at < rest.size(); at += 14) {
    ASSERT_EQ(rest.substr(at, 14), ": keep-alive\n\n");
    ++comments;
  }
  EXPECT_GE(comments, 3u);
  r = Reply{};
  EXPECT_EQ(feed.watching, 0) << "the watch ends with the stream";
}

TEST(ReadersEndpointTest, StreamEndsWhenTheServiceGoes) {
  FakeFeed feed;
  feed.changes = {fail("PC/SC indisponible (pcscd non démarré ?)")};
  Service service = testService();
  service.readerFeed = &feed;
  // The stream looks at the feed again at its next step: after 50 ms, not
  // the 15 s of the default keep-alive. The service's end comes first, and
  // no keep-alive comment before it.
  service.eventKeepAlive = 50ms;
  const Router router = buildRouter(service);
  Reply r = answer(get("/events"), router, [] { return false; });
  EXPECT_EQ(runStream(r), "event: readers\ndata: {\"readers\":[]}\n\n");
  // The pipeline drops a stream for HEAD (refused anyway) and for failures.
  feed.now = fail("PC/SC indisponible (pcscd non démarré ?)");
  r = answer(get("/events"), router, [] { return false; });
  EXPECT_EQ(r.response.result_int(), 503);
  EXPECT_FALSE(r.streamBody);
  EXPECT_TRUE(r.keepOpen);
}

TEST(ReadersEndpointTest, StreamsUpToTheCap) {
  FakeFeed feed;
  Service service = testService();
  service.readerFeed = &feed;
  const Router router = buildRouter(service);
  std::vector<Reply> open;
  for (int i = 0; i < kMaxEventStreams; ++i) {
    open.push_back(answer(get("/events"), router, [] { return false; }));
    ASSERT_EQ(open.back().response.result_int(), 200) << i;
  }
  Reply refused = answer(get("/events"), router, [] { return false; });
  EXPECT_EQ(refused.response.result_int(), 503);
  EXPECT_EQ(refused.response.body(), "{\"error\":\"too many event streams\"}\n");
  open.pop_back();  // a stream's end frees its place
  EXPECT_EQ(answer(get("/events"), router, [] { return false; }).response.result_int(), 200);
}

}  // namespace
}  // namespace ordivex
