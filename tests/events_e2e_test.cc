// GET /readers and GET /events end to end: the real binary watches the vpcd
// readers of a private pcscd (the program runs itself through
// tests/with_pcscd.sh) while virtual cards go in and out.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "card/pcsc.h"

#include "event_stream_client.h"
#include "service_process.h"
#include "usb_reader.h"
#include "virtual_card.h"

namespace ordivex::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kAtr = "3B9813400AA503010101AD1311";
const std::string kReader0Empty = R"({"name":"Virtual PCD 00 00","card":false})";
const std::string kReader1Empty = R"({"name":"Virtual PCD 00 01","card":false})";
const std::string kReader0Card =
    R"({"name":"Virtual PCD 00 00","card":true,"atr":")" + kAtr + "\"}";
const std::string kReader1Card =
    R"({"name":"Virtual PCD 00 01","card":true,"atr":")" + kAtr + "\"}";

std::string readers(const std::string& a, const std::string& b) {
  return "{\"readers\":[" + a + "," + b + "]}";
}

const std::string kUsb0Card =
    R"({"name":")" + kUsbSlot0 + R"(","card":true,"atr":")" + kAtr + "\"}";
const std::string kUsb1Card =
    R"({"name":")" + kUsbSlot1 + R"(","card":true,"atr":")" + kAtr + "\"}";

// The data of a readers event.
std::string dataOf(const std::string& event) {
  const std::string prefix = readersEvent("");
  return event.starts_with(prefix) ? event.substr(prefix.size()) : event;
}

class EventsE2E : public CardServiceFixture {
 protected:
  std::optional<HttpReply> getReaders() { return roundTrip(port_, request("GET", "/readers")); }

  std::unique_ptr<EventStreamClient> openStream() {
    return std::make_unique<EventStreamClient>(port_, request("GET", "/events"));
  }
};

TEST_F(EventsE2E, SnapshotListsTheReadersAndTheirCards) {
  startPaired();
  {
    auto r = getReaders();
    ASSERT_TRUE(r);
    EXPECT_EQ(withoutDate(r->raw), jsonReplyBytes("HTTP/1.1 200 OK", kTestOrigin,
                                                  readers(kReader0Empty, kReader1Empty) + "\n"));
  }
  struct Case {
    std::vector<int> cardsIn;
    std::string body;
  };
  const Case cases[] = {
      {{1}, readers(kReader0Empty, kReader1Card)},
      {{0}, readers(kReader0Card, kReader1Empty)},
      {{0, 1}, readers(kReader0Card, kReader1Card)},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<VirtualCard>> cards;
    for (const int reader : c.cardsIn) {
      cards.push_back(std::make_unique<VirtualCard>(cards_, reader));
      ASSERT_TRUE(cards.back()->waitReady()) << cards.back()->stderrText();
    }
    // vpcd may report a card that has just become ready one poll late: the
    // snapshot is asked again for a moment, each answer at once.
    std::optional<HttpReply> r;
    for (const auto end = Clock::now() + 2s; Clock::now() < end;) {
      const auto start = Clock::now();
      r = getReaders();
      ASSERT_TRUE(r);
      EXPECT_LT(Clock::now() - start, 3s) << "a snapshot does not wait";
      if (r->body == c.body + "\n") break;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, c.body + "\n");
    // No card command: the snapshot never disturbs a read.
    for (const auto& card : cards) EXPECT_TRUE(card->commands().empty());
  }
}

TEST_F(EventsE2E, NoReaderAttached) {
  ReplacementPcscd pcscd(ReplacementPcscd::Kind::noReaders);
  ASSERT_TRUE(pcscd.up());
  startPaired();
  auto r = getReaders();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"readers\":[]}\n");
  auto stream = openStream();
  ASSERT_TRUE(stream->head());
  EXPECT_EQ(stream->next(), readersEvent(R"({"readers":[]})"));
}

TEST_F(EventsE2E, NoSmartCardServiceAnswers503) {
  startPaired({{"PCSCLITE_CSOCK_NAME", cards_.path() + "/no-pcscd.comm"}});
  const std::string body = "{\"error\":\"PC/SC indisponible (pcscd non démarré ?)\"}\n";
  for (const char* path : {"/readers", "/events"}) {
    SCOPED_TRACE(path);
    auto r = roundTrip(port_, request("GET", path));
    ASSERT_TRUE(r);
    EXPECT_EQ(withoutDate(r->raw),
              jsonReplyBytes("HTTP/1.1 503 Service Unavailable", kTestOrigin, body));
  }
}

TEST_F(EventsE2E, StreamSendsTheReadersAtOnceAndOnEveryChange) {
  startPaired();
  auto stream = openStream();
  auto head = stream->head();
  ASSERT_TRUE(head);
  EXPECT_EQ(withoutDate(*head),
            "HTTP/1.1 200 OK\r\n"
            "Vary: Origin\r\n"
            "Cache-Control: no-store\r\n"
            "Access-Control-Allow-Origin: http://localhost:3000\r\n"
            "Access-Control-Allow-Headers: Authorization, Content-Type\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
            "Content-Type: text/event-stream\r\n"
            "Connection: close\r\n"
            "\r\n");
  EXPECT_EQ(stream->next(), readersEvent(readers(kReader0Empty, kReader1Empty)));
  {
    VirtualCard card(cards_, 1);
    EXPECT_EQ(stream->next(), readersEvent(readers(kReader0Empty, kReader1Card)));
    VirtualCard second(cards_, 0);
    EXPECT_EQ(stream->next(), readersEvent(readers(kReader0Card, kReader1Card)));
  }
  // Both cards out: one event or two, ending with both readers empty.
  auto last = stream->next();
  if (last == readersEvent(readers(kReader0Empty, kReader1Card)) ||
      last == readersEvent(readers(kReader0Card, kReader1Empty))) {
    last = stream->next();
  }
  EXPECT_EQ(last, readersEvent(readers(kReader0Empty, kReader1Empty)));
  EXPECT_FALSE(stream->next(1s)) << "no event without a change";
}

// A soak, bounded in time: four streams follow the readers while a client
// asks GET /eid back to back and the card goes in and out again and again.
// A second, independent PC/SC client watches the reader beside the service:
// every change it sees pcscd report reaches every stream, in order. Each
// cycle waits for that watcher to see the card in, then out, so that pcscd
// reports every cycle (a card put back before pcscd has seen it go is no
// change to report).
TEST_F(EventsE2E, EveryChangeReachesEveryStreamWhileReadsGoOn) {
  using Seen = std::vector<std::pair<Clock::time_point, bool>>;  // reader 0: card in or not
  constexpr int kStreams = 4;
  constexpr int kCycles = 20;
  constexpr auto kSoakTime = 30s;  // cycles begun; ctest allows the test 60 s
  startPaired();
  std::atomic<bool> stop{false};

  // The independent watcher: its own context, its own waits.
  std::mutex seenMutex;
  Seen watcherSeen;
  std::thread watcher([&] {
    auto context = pcsc::Context::establish();
    ASSERT_TRUE(context);
    std::vector<pcsc::ReaderState> states(1);
    states[0].name = "Virtual PCD 00 00";
    while (!stop) {
      auto changed = context->waitForChange(states, 100ms);
      ASSERT_TRUE(changed) << pcsc::resultName(changed.error());
      if (!*changed) continue;
      states[0].known = states[0].seen;
      const std::lock_guard lock(seenMutex);
      const bool in = states[0].cardPresent();
      if (watcherSeen.empty() ? in : watcherSeen.back().second != in) {
        watcherSeen.emplace_back(Clock::now(), in);
      }
    }
  });
  const auto watcherCount = [&](bool in) {
    const std::lock_guard lock(seenMutex);
    return std::count_if(watcherSeen.begin(), watcherSeen.end(),
                         [&](const auto& s) { return s.second == in; });
  };

  // The streams, each read on a thread of its own as it comes.
  std::vector<Seen> streamSeen(kStreams);
  std::vector<std::thread> readersOfStreams;
  for (int i = 0; i < kStreams; ++i) {
    readersOfStreams.emplace_back([&, i] {
      auto stream = openStream();
      ASSERT_TRUE(stream->head());
      while (!stop) {
        const auto event = stream->next(200ms);
        if (!event || !event->starts_with(readersEvent(""))) continue;
        const bool in = dataOf(*event).find(kReader0Card) != std::string::npos;
        Seen& seen = streamSeen[static_cast<std::size_t>(i)];
        if (seen.empty() ? in : seen.back().second != in) seen.emplace_back(Clock::now(), in);
      }
    });
  }

  // Reads back to back, whatever their outcome.
  std::atomic<int> records{0};
  std::thread reads([&] {
    while (!stop) {
      const auto r = roundTrip(port_, request("GET", "/eid"));
      if (r && r->status == 200) ++records;
    }
  });

  const auto soakEnd = Clock::now() + kSoakTime;
  int cycles = 0;
  for (; cycles < kCycles && Clock::now() < soakEnd; ++cycles) {
    const auto insertions = watcherCount(true);
    const auto removals = watcherCount(false);
    {
      VirtualCard card(cards_, 0);
      ASSERT_TRUE(card.waitReady()) << card.stderrText();
      eventually([&] { return watcherCount(true) > insertions; }, 5s);
    }
    eventually([&] { return watcherCount(false) > removals; }, 5s);
  }
  std::this_thread::sleep_for(1s);  // the last change on its way
  stop = true;
  reads.join();
  watcher.join();
  for (auto& t : readersOfStreams) t.join();

  // pcscd reported most cycles: the soak tested something.
  EXPECT_GE(watcherCount(true), cycles / 2) << cycles << " cycles";
  EXPECT_GT(records.load(), 0) << "the reads went on and read the card";
  std::vector<double> lateness;  // ms after the watcher saw the change
  for (int i = 0; i < kStreams; ++i) {
    SCOPED_TRACE("stream " + std::to_string(i));
    const Seen& seen = streamSeen[static_cast<std::size_t>(i)];
    ASSERT_EQ(seen.size(), watcherSeen.size());
    for (std::size_t k = 0; k < seen.size(); ++k) {
      EXPECT_EQ(seen[k].second, watcherSeen[k].second) << "change " << k;
      lateness.push_back(
          std::chrono::duration<double, std::milli>(seen[k].first - watcherSeen[k].first).count());
    }
  }
  // How late the streams were, for the record; the goal (100 ms) is
  // measured by bench/event_bench, not asserted on a shared machine.
  std::sort(lateness.begin(), lateness.end());
  if (!lateness.empty()) {
    std::printf(
        "%zu changes, %d reads with the record; stream behind the watcher: median %.1f "
        "ms, 95%% %.1f ms, max %.1f ms\n",
        watcherSeen.size(), records.load(), lateness[lateness.size() / 2],
        lateness[lateness.size() * 95 / 100], lateness.back());
  }
}

// A reader plugged in and pulled out while the stream runs: pcscd's hotplug
// adds its two slots, each with a card, then removes them.
TEST_F(EventsE2E, StreamFollowsASecondReaderComingAndGoing) {
  ASSERT_TRUE(usbReaderAvailable()) << "run with ORDIVEX_PCSCD_USB_READER=1";
  startPaired();
  auto stream = openStream();
  ASSERT_TRUE(stream->head());
  const std::string before = readers(kReader0Empty, kReader1Empty);
  EXPECT_EQ(stream->next(), readersEvent(before));
  const std::string plugged = "{\"readers\":[" + kReader0Empty + "," + kReader1Empty + "," +
                              kUsb0Card + "," + kUsb1Card + "]}";

  // Reads events until one has `data`, within `limit` (a bound for a change
  // that PC/SC reports at once, not a measure of speed); the last one read.
  const auto eventWith = [&](const auto& wanted, std::chrono::milliseconds limit) {
    std::string last;
    for (const auto end = Clock::now() + limit; Clock::now() < end;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      auto event = stream->next(left);
      if (!event) break;
      last = dataOf(*event);
      if (wanted(last)) break;
    }
    return last;
  };

  UsbReader usb(cards_);
  ASSERT_TRUE(usb.plugIn());
  // The slots may be reported one by one, and their cards after them.
  const std::string added =
      eventWith([](const std::string& d) { return d.find(kUsbSlot0) != std::string::npos; }, 2s);
  EXPECT_NE(added.find(kUsbSlot0), std::string::npos) << added;
  if (added != plugged) {
    EXPECT_EQ(eventWith([&](const std::string& d) { return d == plugged; }, 5s), plugged);
  }
  ASSERT_TRUE(usb.waitReady(0) && usb.waitReady(1));
  {
    auto r = getReaders();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, plugged + "\n");
  }

  ASSERT_TRUE(usb.pullOut());
  EXPECT_EQ(eventWith([&](const std::string& d) { return d == before; }, 2s), before);
  {
    auto r = getReaders();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, before + "\n");
  }
  // No card command was sent: following readers never disturbs a card.
  EXPECT_TRUE(usb.commands(0).empty());
  EXPECT_TRUE(usb.commands(1).empty());
  EXPECT_FALSE(stream->next(1s)) << "no event without a change";
}

// A card in the reader plugged in is read like any other; a reader pulled
// out during a read fails that read alone: the service goes on, the stream
// follows, and the next read finds the card in another reader.
TEST_F(EventsE2E, ReaderPulledOutDuringARead) {
  ASSERT_TRUE(usbReaderAvailable()) << "run with ORDIVEX_PCSCD_USB_READER=1";
  startPaired();
  auto stream = openStream();
  ASSERT_TRUE(stream->head());
  const std::string before = readers(kReader0Empty, kReader1Empty);
  EXPECT_EQ(stream->next(), readersEvent(before));
  {
    UsbReader usb(cards_);
    ASSERT_TRUE(usb.plugIn());
    ASSERT_TRUE(usb.waitReady(0) && usb.waitReady(1));
    auto r = roundTrip(port_, request("GET", "/eid"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_NE(r->body.find("\"85072312351\""), std::string::npos) << r->body;
  }
  {
    // Each command answered late, so that the read is still going when the
    // reader goes.
    TempDir slowCards;
    UsbReader usb(slowCards, {"--delay", "500"});
    ASSERT_TRUE(usb.plugIn());
    ASSERT_TRUE(usb.waitReady(0) && usb.waitReady(1));
    std::optional<HttpReply> reply;
    std::thread reading([&] { reply = roundTrip(port_, request("GET", "/eid")); });
    EXPECT_TRUE(eventually([&] { return !usb.commands(0).empty() || !usb.commands(1).empty(); }));
    EXPECT_TRUE(usb.pullOut());
    reading.join();
    ASSERT_TRUE(reply);
    EXPECT_EQ(withoutDate(reply->raw),
              jsonReplyBytes("HTTP/1.1 503 Service Unavailable", kTestOrigin,
                             "{\"error\":\"lecture de la carte impossible\"}\n"));
    EXPECT_NE(
        service_->stderrText().find("[ordivex] lecture de la carte impossible (Virtual USB PCD"),
        std::string::npos)
        << service_->stderrText();
  }
  std::string last;
  while (auto event = stream->next(2s)) last = dataOf(*event);
  EXPECT_EQ(last, before);
  VirtualCard card(cards_, 1);
  ASSERT_TRUE(card.waitReady());
  auto r = roundTrip(port_, request("GET", "/eid"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
}

// A stream holds no thread of the service: the streams run on its event
// thread, whether they are open or their clients have gone.
TEST_F(EventsE2E, StreamEndsWhenTheClientGoes) {
  startPaired();
  // The connection that found the service listening ends first.
  std::this_thread::sleep_for(600ms);
  const long before = threadCount();
  {
    std::vector<std::unique_ptr<EventStreamClient>> streams;
    for (int i = 0; i < 3; ++i) {
      streams.push_back(openStream());
      ASSERT_TRUE(streams.back()->head());
      ASSERT_TRUE(streams.back()->next());
    }
    // The watch the streams share runs on the card thread, which was there.
    EXPECT_TRUE(eventually([&] { return threadCount() == before; }, 5s))
        << threadCount() << " threads with 3 streams, " << before << " before";
  }
  EXPECT_TRUE(eventually([&] { return threadCount() == before; }, 5s))
      << threadCount() << " threads, " << before << " before";
  // The readers are still followed for a new stream.
  auto stream = openStream();
  ASSERT_TRUE(stream->head());
  EXPECT_EQ(stream->next(), readersEvent(readers(kReader0Empty, kReader1Empty)));
}

// The event streams the service runs at once (README).
constexpr int kMaxEventStreams = 256;

TEST_F(EventsE2E, StreamPastTheCapIsRefused) {
  startPaired();
  std::vector<std::unique_ptr<EventStreamClient>> streams;
  for (int i = 0; i < kMaxEventStreams; ++i) {
    streams.push_back(openStream());
    ASSERT_TRUE(streams.back()->head()) << i;
    ASSERT_TRUE(streams.back()->next()) << i;
  }
  auto refused = roundTrip(port_, request("GET", "/events"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(withoutDate(refused->raw),
            jsonReplyBytes("HTTP/1.1 503 Service Unavailable", kTestOrigin,
                           "{\"error\":\"too many event streams\"}\n"));
  // The snapshot is not a stream: it is still answered.
  auto r = getReaders();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // One stream ends: its place is free again.
  streams.pop_back();
  bool accepted = false;
  for (const auto end = Clock::now() + 5s; !accepted && Clock::now() < end;) {
    EventStreamClient again(port_, request("GET", "/events"));
    auto head = again.head();
    accepted = head && head->starts_with("HTTP/1.1 200 OK");
    if (!accepted) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(accepted);
}

// The refusals of /readers and /events are those of /eid, byte for byte.
TEST_F(EventsE2E, GuardRefusalsAreThoseOfEid) {
  startPaired();
  struct Case {
    const char* name;
    std::string method;
    std::vector<std::string> headers;
    std::string host;  // empty: 127.0.0.1:<port>
    const char* statusLine;
  };
  const std::string bearer = "Authorization: Bearer " + token_;
  const std::vector<Case> cases = {
      {"bad host",
       "GET",
       {"Origin: " + kTestOrigin, bearer},
       "example.com",
       "HTTP/1.1 421 Misdirected Request"},
      {"preflight",
       "OPTIONS",
       {"Origin: " + kTestOrigin, "Access-Control-Request-Method: GET",
        "Access-Control-Request-Private-Network: true"},
       "",
       "HTTP/1.1 204 No Content"},
      {"POST",
       "POST",
       {"Origin: " + kTestOrigin, bearer, "Content-Length: 0"},
       "",
       "HTTP/1.1 405 Method Not Allowed"},
      {"HEAD", "HEAD", {"Origin: " + kTestOrigin, bearer}, "", "HTTP/1.1 405 Method Not Allowed"},
      {"other origin",
       "GET",
       {"Origin: http://evil.example", bearer},
       "",
       "HTTP/1.1 403 Forbidden"},
      {"no origin", "GET", {bearer}, "", "HTTP/1.1 403 Forbidden"},
      {"no token", "GET", {"Origin: " + kTestOrigin}, "", "HTTP/1.1 401 Unauthorized"},
      {"wrong token",
       "GET",
       {"Origin: " + kTestOrigin, "Authorization: Bearer " + std::string(48, 'f')},
       "",
       "HTTP/1.1 401 Unauthorized"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ask = [&](std::string_view path) {
      std::string req;
      if (c.host.empty()) {
        req = rawRequest(c.method, path, port_, c.headers);
      } else {
        req = std::string(c.method) + " " + std::string(path) + " HTTP/1.1\r\nHost: " + c.host +
              "\r\n";
        for (const auto& h : c.headers) req += h + "\r\n";
        req += "\r\n";
      }
      auto r = roundTrip(port_, req, c.method == "HEAD");
      return r ? withoutDate(r->raw) : std::string("no reply");
    };
    const std::string eid = ask("/eid");
    EXPECT_TRUE(eid.starts_with(c.statusLine)) << eid;
    EXPECT_EQ(ask("/readers"), eid);
    EXPECT_EQ(ask("/events"), eid);
  }
}

}  // namespace
}  // namespace ordivex::testing
