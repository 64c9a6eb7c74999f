// The card thread against a scripted smart-card service (pcsc_fake.h):
// deadlines, shared reads, resident and wrong cards, resets, a smart-card
// service that goes or answers for contexts it no longer knows, readers
// pulled out, and the reader feed. Times are shortened; every wait for the
// card thread waits for a condition.
#include "card/card_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "testing/card_read.h"
#include "testing/pcsc_fake.h"

namespace ordivex {
namespace {

using namespace std::chrono_literals;
using testing::FakeCard;
using testing::fakeEid;
using testing::fakeOtherCard;
using testing::FakePcsc;
using testing::readEid;
using testing::selectHexOf;
using Clock = std::chrono::steady_clock;

// The log lines written while a test runs.
std::mutex logMutex;
std::vector<std::string> logLines;
void keepLogLine(std::string_view line) {
  const std::lock_guard lock(logMutex);
  logLines.emplace_back(line);
}
bool logged(std::string_view part) {
  const std::lock_guard lock(logMutex);
  for (const auto& l : logLines) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
  const auto end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

constexpr std::uint16_t kIdentity = 0x4031, kIdentitySignature = 0x4032, kAddress = 0x4033;

// SELECT, READ BINARY answered 6CXX, READ BINARY again: a small file.
constexpr std::size_t kCommandsPerFile = 3;

CardServiceTimes shortTimes() {
  CardServiceTimes t;
  t.passWait = 20ms;
  t.readGrace = 150ms;
  t.watchSlice = 100ms;
  t.snapshotWait = 5s;
  return t;
}

// A scripted smart-card service and a card service over it.
struct Rig {
  explicit Rig(CardServiceTimes times = shortTimes()) : cards(fake, times) {}
  ~Rig() { fake.close(); }  // ends what blocks (silent cards) before the card thread

  FakePcsc fake;
  CardService cards;
};

class CardServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      const std::lock_guard lock(logMutex);
      logLines.clear();
    }
    setLogCopy(keepLogLine);  // before any thread of the service
  }
  void TearDown() override {
    fake_.close();  // ends what blocks: silent cards
    cards_.reset();
    setLogCopy(nullptr);
  }

  CardService& start(CardServiceTimes times = shortTimes()) {
    cards_.emplace(fake_, times);
    return *cards_;
  }

  FakePcsc fake_;
  std::optional<CardService> cards_;
};

// What a test expects of a read: the holder's last name, or the failure's
// text.
struct Want {
  const char* lastName = nullptr;
  std::string_view failure;
};

void expectOutcome(const CardResult<EidData>& r, const Want& want, const std::string& name) {
  if (want.lastName != nullptr) {
    ASSERT_TRUE(r.ok()) << name << ": " << r.error().text() << " (" << r.error().detail << ")";
    EXPECT_EQ(r->LastName, want.lastName) << name;
  } else {
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().text(), want.failure) << name << " (" << r.error().detail << ")";
  }
}

FakeCard withoutFile(FakeCard card, std::uint16_t fileId) {
  card.files.erase(testing::eidPath(fileId));
  return card;
}

TEST_F(CardServiceTest, OneReadTableOfCardsAndReaders) {
  FakeCard refusesReads = fakeEid();
  refusesReads.readStatus = 0x6982;
  FakeCard pulledOut = fakeEid();
  pulledOut.removeAt = kCommandsPerFile + 1;  // the address file's SELECT
  FakeCard emptyAddress = fakeEid();
  emptyAddress.files[testing::eidPath(kAddress)] = "";

  const struct {
    const char* name;
    std::vector<std::string> readers;
    std::vector<std::pair<std::string, FakeCard>> cards;  // in at once
    std::optional<FakeCard> putInLater;                   // into the last reader
    Want want;
    // The commands the last reader's card received (nullopt: not checked).
    std::optional<std::vector<std::string>> commands;
  } cases[] = {
      {"an eID in the only reader", {"A"}, {{"A", fakeEid()}}, {}, {"Peeters", {}}, {}},
      {"no reader", {}, {}, {}, {nullptr, kErrorNoCard}, {}},
      {"an empty reader", {"A"}, {}, {}, {nullptr, kErrorNoCard}, {}},
      {"the eID in the second reader", {"A", "B"}, {{"B", fakeEid()}}, {}, {"Peeters", {}}, {}},
      {"the eID put in during the wait", {"A"}, {}, fakeEid(), {"Peeters", {}}, {}},
      {"an empty address file", {"A"}, {{"A", emptyAddress}}, {}, {"Peeters", {}}, {}},
      // Not an eID: its refused SELECT is the only command it gets.
      {"a card that is not an eID",
       {"A"},
       {{"A", fakeOtherCard()}},
       {},
       {nullptr, kErrorReadFailed},
       std::vector<std::string>{selectHexOf(kIdentity)}},
      {"an eID without its identity file",
       {"A"},
       {{"A", withoutFile(fakeEid(), kIdentity)}},
       {},
       {nullptr, kErrorReadFailed},
       std::vector<std::string>{selectHexOf(kIdentity)}},
      // Once a file fails, the files after it are not read.
      {"the identity file's READ BINARY refused",
       {"A"},
       {{"A", refusesReads}},
       {},
       {nullptr, kErrorReadFailed},
       std::vector<std::string>{selectHexOf(kIdentity), "00B0000000"}},
      {"pulled out at the address file's SELECT",
       {"A"},
       {{"A", pulledOut}},
       {},
       {nullptr, kErrorReadFailed},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    for (const auto& r : c.readers) rig.fake.attachReader(r);
    for (const auto& [reader, card] : c.cards) rig.fake.insertCard(reader, card);
    if (c.putInLater) rig.fake.insertCard(c.readers.back(), *c.putInLater, 60ms);
    expectOutcome(readEid(rig.cards, c.putInLater ? 5s : 100ms), c.want, c.name);
    if (c.commands) {
      EXPECT_EQ(rig.fake.commands(c.readers.back()), *c.commands);
    }
  }
}

TEST_F(CardServiceTest, NoSmartCardService) {
  fake_.stopService();
  CardService& cards = start();
  const auto r = readEid(cards, 5s);
  expectOutcome(r, {nullptr, kErrorNoPcsc}, "no service");
}

// However slow or silent the card, a request ends by its deadline and the
// grace; one that the card answers within the grace gets its record.
TEST_F(CardServiceTest, EveryRequestEndsByItsDeadlineAndTheGrace) {
  FakeCard slow = fakeEid();
  slow.delay = 400ms;  // six commands: 2.4 s
  FakeCard silent = fakeEid();
  silent.silentFrom = 2;
  FakeCard brisk = fakeEid();
  brisk.delays[selectHexOf(kAddress)] = 100ms;  // past the deadline, within the grace
  const struct {
    const char* name;
    FakeCard card;
    Want want;
    const char* detail;
  } cases[] = {
      {"a slow card", slow, {nullptr, kErrorReadFailed}, "no answer within the deadline"},
      {"a silent card", silent, {nullptr, kErrorReadFailed}, "no answer within the deadline"},
      {"a card done within the grace", brisk, {"Peeters", {}}, nullptr},
  };
  CardServiceTimes times = shortTimes();
  times.readGrace = 500ms;
  CardService& cards = start(times);
  fake_.attachReader("A");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.insertCard("A", c.card);
    const auto begun = Clock::now();
    auto request = cards.request(kRecordFiles, 50ms);
    EXPECT_GE(request->limit(), begun + 50ms + times.readGrace);
    EXPECT_LE(request->limit(), Clock::now() + 50ms + times.readGrace);
    const auto r = request->wait();
    EXPECT_LT(Clock::now(), request->limit() + 2s);  // not held by the card
    if (c.want.lastName != nullptr) {
      EXPECT_TRUE(r.ok()) << r.error().detail;
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().text(), c.want.failure);
      EXPECT_EQ(r.error().detail, c.detail);
      EXPECT_TRUE(logged("lecture de la carte impossible (A) : no answer within the deadline"));
    }
    fake_.removeCard("A");  // also ends the silent card's command
    // The card thread is free again: a read after it finds the reader empty.
    EXPECT_EQ(readEid(cards, 0ms).error().text(), kErrorNoCard);
  }
}

TEST_F(CardServiceTest, RequestsShareReads) {
  CardService& cards = start();
  fake_.attachReader("A");
  {
    SCOPED_TRACE("two requests waiting when the card goes in share one read");
    auto a = cards.request(kRecordFiles, 5s);
    auto b = cards.request(kRecordFiles, 5s);
    fake_.insertCard("A", fakeEid(), 30ms);
    EXPECT_TRUE(a->wait().ok());
    EXPECT_TRUE(b->wait().ok());
    EXPECT_EQ(fake_.commands("A").size(), 2 * kCommandsPerFile);
    fake_.removeCard("A");
  }
  {
    SCOPED_TRACE("one arriving during a read gets the next one");
    FakeCard slow = fakeEid();
    slow.delay = 20ms;
    fake_.insertCard("A", slow);
    const std::size_t before = fake_.commands("A").size();
    auto a = cards.request(kRecordFiles, 5s);
    ASSERT_TRUE(eventually([&] { return fake_.commands("A").size() > before; }));
    auto b = cards.request(kRecordFiles, 5s);
    EXPECT_TRUE(a->wait().ok());
    EXPECT_TRUE(b->wait().ok());
    EXPECT_EQ(fake_.commands("A").size() - before, 4 * kCommandsPerFile);
    fake_.removeCard("A");
  }
  {
    // The read stops at the identity signature that this card lacks: the
    // signed request fails, the record request gets a read of its own.
    SCOPED_TRACE("a record request beside one that fails");
    fake_.insertCard("A", fakeEid(), 30ms);
    const std::size_t before = fake_.commands("A").size();
    auto record = cards.request(kRecordFiles, 5s);
    auto signedFiles = cards.request(EidFileSet::all(), 5s);
    const auto s = signedFiles->wait();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text(), kErrorReadFailed);
    EXPECT_EQ(s.error().detail, "SELECT 6A82");
    EXPECT_TRUE(record->wait().ok());
    const auto all = fake_.commands("A");
    const std::vector<std::string> commands(all.begin() + static_cast<std::ptrdiff_t>(before),
                                            all.end());
    ASSERT_EQ(commands.size(), 3 * kCommandsPerFile + 1);
    EXPECT_EQ(commands[kCommandsPerFile], selectHexOf(kIdentitySignature));
    EXPECT_EQ(commands[kCommandsPerFile + 1], selectHexOf(kIdentity));
    fake_.removeCard("A");
  }
}

TEST_F(CardServiceTest, OutcomeThroughACallback) {
  CardService& cards = start();
  fake_.attachReader("A");
  auto request = cards.request(kRecordFiles, 5s);
  std::promise<void> called;
  std::atomic<int> calls{0};
  request->onOutcome([&] {
    if (calls++ == 0) called.set_value();
  });
  fake_.insertCard("A", fakeEid(), 30ms);
  ASSERT_EQ(called.get_future().wait_for(10s), std::future_status::ready);
  const auto r = request->finish();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->content[0].substr(0, 2), std::string("\x01\x0C"));
  EXPECT_EQ(calls.load(), 1);
}

// A client that goes away before a card comes: no read is begun for it.
TEST_F(CardServiceTest, RequestGoneBeforeTheCardIsNotRead) {
  CardService& cards = start();
  fake_.attachReader("A");
  auto request = cards.request(kRecordFiles, 5s);
  const auto r = request->finish();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), kErrorNoCard);
  fake_.insertCard("A", fakeEid());
  // Snapshots make the card thread look at the readers, without reading. The
  // first can still get the readers as the request's last look saw them,
  // before the card: the card thread may not have left that request yet.
  ASSERT_TRUE(eventually([&] {
    const auto readers = cards.snapshot();
    return readers.ok() && readers->size() == 1 && (*readers)[0].card;
  }));
  EXPECT_TRUE(fake_.commands("A").empty());
}

TEST_F(CardServiceTest, ResidentAndPutInCardsThatAreNotAnEid) {
  const struct {
    const char* name;
    std::vector<std::string> readers;
    std::vector<std::pair<std::string, FakeCard>> resident;  // in before the request
    std::vector<std::pair<std::string, FakeCard>> putIn;     // during the wait
    Want want;
    bool byTheDeadline;  // ends at its deadline, not at once
  } cases[] = {
      {"one reader: resident",
       {"A"},
       {{"A", fakeOtherCard()}},
       {},
       {nullptr, kErrorReadFailed},
       false},
      {"one reader: put in",
       {"A"},
       {},
       {{"A", fakeOtherCard()}},
       {nullptr, kErrorReadFailed},
       false},
      {"two readers: resident, then none",
       {"A", "B"},
       {{"A", fakeOtherCard()}},
       {},
       {nullptr, kErrorReadFailed},
       true},
      {"two readers: resident, the eID put in beside",
       {"A", "B"},
       {{"A", fakeOtherCard()}},
       {{"B", fakeEid()}},
       {"Peeters", {}},
       false},
      {"two readers: the wrong card put in",
       {"A", "B"},
       {},
       {{"B", fakeOtherCard()}},
       {nullptr, kErrorReadFailed},
       false},
      {"two readers: resident and a wrong card put in beside",
       {"A", "B"},
       {{"A", fakeOtherCard()}},
       {{"B", fakeOtherCard()}},
       {nullptr, kErrorReadFailed},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    for (const auto& r : c.readers) rig.fake.attachReader(r);
    for (const auto& [reader, card] : c.resident) rig.fake.insertCard(reader, card);
    for (const auto& [reader, card] : c.putIn) rig.fake.insertCard(reader, card, 100ms);
    const auto begun = Clock::now();
    const auto r = readEid(rig.cards, 1500ms);
    const auto elapsed = Clock::now() - begun;
    expectOutcome(r, c.want, c.name);
    if (c.byTheDeadline) {
      EXPECT_GE(elapsed, 1500ms);
    } else {
      EXPECT_LT(elapsed, 1500ms);
    }
    // A card known not to be an eID is asked once, however many passes.
    for (const auto& [reader, card] : c.resident) {
      EXPECT_EQ(rig.fake.commands(reader).size(), 1u) << reader;
    }
  }
}

TEST_F(CardServiceTest, ResetCardIsReconnectedOnceAndReadAgain) {
  const struct {
    const char* name;
    pcsc::Result answer;
    int resets;
    Want want;
    std::size_t commands;
  } cases[] = {
      {"reset", pcsc::Result::resetCard, 1, {"Peeters", {}}, 2 * kCommandsPerFile},
      {"unpowered", pcsc::Result::unpoweredCard, 1, {"Peeters", {}}, 2 * kCommandsPerFile},
      {"not transacted", pcsc::Result::notTransacted, 1, {"Peeters", {}}, 2 * kCommandsPerFile},
      {"reset again after reconnecting",
       pcsc::Result::resetCard,
       2,
       {nullptr, kErrorReadFailed},
       0},
  };
  CardService& cards = start();
  fake_.attachReader("A");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCard card = fakeEid();
    card.resets = c.resets;
    card.resetAnswer = c.answer;
    const std::size_t before = fake_.commands("A").size();
    fake_.insertCard("A", card);
    expectOutcome(readEid(cards, 100ms), c.want, c.name);
    EXPECT_EQ(fake_.commands("A").size() - before, c.commands);
    fake_.removeCard("A");
  }
}

// The smart-card service gone, or answering for contexts it no longer
// knows: the card thread makes a new context, and the wait goes on.
TEST_F(CardServiceTest, NewContextAfterAFailedListingOrWait) {
  using Call = FakePcsc::Call;
  const struct {
    const char* name;
    std::function<void(FakePcsc&)> failure;
    Want want;
  } cases[] = {
      {"the service restarted",
       // As a service manager restarts it: the old contexts fail with
       // SCARD_E_NO_SERVICE, and a new daemon answers at once.
       [](FakePcsc& f) { f.breakContexts(pcsc::Result::noService, 30ms); },
       {"Peeters", {}}},
      {"the service stopped for good",
       [](FakePcsc& f) { f.stopService(30ms); },
       {nullptr, kErrorNoPcsc}},
      {"contexts answered as invalid handles",
       [](FakePcsc& f) { f.breakContexts(pcsc::Result::invalidHandle, 30ms); },
       {"Peeters", {}}},
      {"contexts answered with a communication error",
       [](FakePcsc& f) { f.breakContexts(pcsc::Result::commError, 30ms); },
       {"Peeters", {}}},
      {"a listing that fails",
       [](FakePcsc& f) { f.failNext(Call::listReaders, pcsc::Result::internalError, 2); },
       {"Peeters", {}}},
      {"a wait that fails",
       [](FakePcsc& f) { f.failNext(Call::waitForChange, pcsc::Result::other, 3); },
       {"Peeters", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePcsc fake;
    fake.attachReader("A");
    CardService cards(fake, shortTimes());
    c.failure(fake);
    fake.insertCard("A", fakeEid(), 150ms);
    const auto begun = Clock::now();
    expectOutcome(readEid(cards, 3s), c.want, c.name);
    if (c.want.lastName == nullptr) {
      EXPECT_LT(Clock::now() - begun, 3s);  // at once
    }
    fake.close();
  }
}

// GET /events after the smart-card service answers for contexts it no
// longer knows (macOS after sleep): the stream follows the readers again,
// with a new context only when the failure broke the old one.
TEST_F(CardServiceTest, WatchRecoversAfterAFailedListingOrWait) {
  using Call = FakePcsc::Call;
  const struct {
    const char* name;
    bool reportsReaderChanges;
    std::function<void(FakePcsc&)> failure;
    bool newContext;
  } cases[] = {
      {"contexts answered as invalid handles", true,
       [](FakePcsc& f) { f.breakContexts(pcsc::Result::invalidHandle); }, true},
      {"the same without reader notifications", false,
       [](FakePcsc& f) { f.breakContexts(pcsc::Result::invalidHandle); }, true},
      {"the service restarted", true,
       [](FakePcsc& f) {
         f.stopService();
         f.startService(50ms);
       },
       true},
      {"a wait that fails for a reader gone", true,
       [](FakePcsc& f) { f.failNext(Call::waitForChange, pcsc::Result::unknownReader); }, false},
      {"a listing that fails", true,
       [](FakePcsc& f) { f.failNext(Call::listReaders, pcsc::Result::internalError); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePcsc fake;
    fake.setReportsReaderChanges(c.reportsReaderChanges);
    fake.attachReader("A");
    CardService cards(fake, shortTimes());
    auto watch = cards.watch();
    auto first = watch->next(Clock::now() + 10s);
    ASSERT_TRUE(first && first->ok());
    ASSERT_EQ((*first)->size(), 1u);
    EXPECT_FALSE((**first)[0].card);
    const int contexts = fake.contextsEstablished();
    c.failure(fake);
    fake.insertCard("A", fakeEid(), 100ms);
    bool sawCard = false;
    const auto end = Clock::now() + 10s;
    while (!sawCard && Clock::now() < end) {
      auto next = watch->next(end);
      if (next && next->ok() && (*next)->size() == 1 && (**next)[0].card) sawCard = true;
    }
    EXPECT_TRUE(sawCard);
    EXPECT_EQ(fake.contextsEstablished() > contexts, c.newContext);
    watch.reset();
    fake.close();
  }
}

// A reader pulled out during a read fails that read alone.
TEST_F(CardServiceTest, ReaderPulledOutDuringARead) {
  CardService& cards = start();
  fake_.attachReader("A");
  fake_.attachReader("B");
  FakeCard slow = fakeEid();
  slow.delay = 50ms;
  fake_.insertCard("A", slow);
  auto watch = cards.watch();
  auto pulled = cards.request(kRecordFiles, 5s);
  ASSERT_TRUE(eventually([&] { return !fake_.commands("A").empty(); }));
  fake_.detachReader("A");
  const auto r = pulled->wait();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), kErrorReadFailed);
  EXPECT_EQ(r.error().detail, "SCARD_E_READER_UNAVAILABLE");
  // The other reader, the next read and the feed go on.
  fake_.insertCard("B", fakeEid());
  expectOutcome(readEid(cards, 5s), {"Peeters", {}}, "after");
  bool onlyB = false;
  const auto end = Clock::now() + 10s;
  while (!onlyB && Clock::now() < end) {
    auto next = watch->next(end);
    onlyB = next && next->ok() && (*next)->size() == 1 && (**next)[0].name == "B";
  }
  EXPECT_TRUE(onlyB);
}

TEST_F(CardServiceTest, SnapshotsOfTheReaders) {
  const std::string atr = testing::eidAtr();
  const struct {
    const char* name;
    std::vector<std::string> readers;
    std::vector<std::string> withEid;
    bool serviceUp;
    ReaderList want;
  } cases[] = {
      {"no reader", {}, {}, true, std::vector<ReaderInfo>{}},
      {"an empty reader and one with a card",
       {"A", "B"},
       {"B"},
       true,
       std::vector<ReaderInfo>{{"A", false, ""}, {"B", true, atr}}},
      {"no smart-card service", {"A"}, {}, false, fail(std::string(kErrorNoPcsc))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePcsc fake;
    for (const auto& r : c.readers) fake.attachReader(r);
    for (const auto& r : c.withEid) fake.insertCard(r, fakeEid());
    if (!c.serviceUp) fake.stopService();
    CardService cards(fake, shortTimes());
    const auto got = cards.snapshot();
    ASSERT_EQ(got.ok(), c.want.ok());
    if (got.ok()) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().text, c.want.error().text);
    }
    for (const auto& r : c.withEid) EXPECT_TRUE(fake.commands(r).empty()) << "no card command";
    fake.close();
  }
}

// A watch hands the readers at once and then each change: cards in and
// out, readers attached and removed (reported by PC/SC, or found by the
// listing each slice where it does not report them).
TEST_F(CardServiceTest, WatchHandsEveryChange) {
  for (const bool reports : {true, false}) {
    SCOPED_TRACE(reports ? "reader changes reported" : "readers listed each slice");
    FakePcsc fake;
    fake.setReportsReaderChanges(reports);
    fake.attachReader("A");
    CardService cards(fake, shortTimes());
    auto watch = cards.watch();
    // Waits for the list that satisfies `want`, through the ones before it.
    const auto awaitList = [&](auto want) {
      const auto end = Clock::now() + 10s;
      while (Clock::now() < end) {
        auto next = watch->next(end);
        if (next && next->ok() && want(**next)) return true;
      }
      return false;
    };
    using List = std::vector<ReaderInfo>;
    EXPECT_TRUE(awaitList([](const List& l) { return l.size() == 1 && !l[0].card; }));
    fake.insertCard("A", fakeEid());
    EXPECT_TRUE(awaitList([](const List& l) { return l.size() == 1 && l[0].card; }));
    fake.attachReader("B");
    EXPECT_TRUE(awaitList([](const List& l) { return l.size() == 2 && l[1].name == "B"; }));
    fake.removeCard("A");
    EXPECT_TRUE(awaitList([](const List& l) { return l.size() == 2 && !l[0].card; }));
    fake.detachReader("A");
    EXPECT_TRUE(awaitList([](const List& l) { return l.size() == 1 && l[0].name == "B"; }));
    watch.reset();
    fake.close();
  }
}

// A request that comes while the card thread watches ends the wait; the
// cancel (a round trip to the smart-card service) holds nobody else up.
TEST_F(CardServiceTest, CancelIsSentOutsideTheLock) {
  CardServiceTimes times = shortTimes();
  times.watchSlice = 60s;  // only the cancel ends the watch wait
  CardService& cards = start(times);
  fake_.attachReader("A");
  auto watch = cards.watch();
  ASSERT_TRUE(watch->next(Clock::now() + 10s));
  // The watch's wait, asleep with nothing to report. (A count of calls would
  // not tell: the first wait after the look returns at once, to report the
  // reader's arrival, and a request that came before the next would find
  // the thread outside any wait, with nothing to cancel.)
  ASSERT_TRUE(eventually([&] { return fake_.waitsAsleep() == 1; }));
  fake_.holdCancels(true);
  auto request = cards.request(kRecordFiles, 5s);
  ASSERT_TRUE(eventually([&] { return fake_.cancelsHeld() == 1; }));
  // While the cancel is under way: snapshots, watches and other requests.
  auto snapshot = std::async(std::launch::async, [&] { return cards.snapshot(); });
  EXPECT_EQ(snapshot.wait_for(10s), std::future_status::ready);
  auto other = std::async(std::launch::async, [&] { return cards.request(kRecordFiles, 5s); });
  EXPECT_EQ(other.wait_for(10s), std::future_status::ready);
  fake_.holdCancels(false);
  fake_.insertCard("A", fakeEid());
  EXPECT_TRUE(request->wait().ok());
  EXPECT_TRUE(other.get()->wait().ok());
  EXPECT_EQ(fake_.commands("A").size(), 2 * kCommandsPerFile);  // one read for both
}

// One context serves every read and watch while it works; a failure that
// breaks it (the service restarted, a handle it no longer knows) makes one
// new context, and a failure that does not (a reader gone, a card pulled
// out, a wait cancelled) keeps it.
TEST_F(CardServiceTest, OneContextKeptAndRebuiltOnlyWhenBroken) {
  using Call = FakePcsc::Call;
  const struct {
    const char* name;
    std::function<void(FakePcsc&)> between;  // after the first read
    int contexts;                            // made in all
  } cases[] = {
      {"nothing happens", [](FakePcsc&) {}, 1},
      {"the service restarted", [](FakePcsc& f) { f.breakContexts(pcsc::Result::noService); }, 2},
      {"contexts answered as invalid handles",
       [](FakePcsc& f) { f.breakContexts(pcsc::Result::invalidHandle); }, 2},
      {"a listing fails with an internal error",
       [](FakePcsc& f) { f.failNext(Call::listReaders, pcsc::Result::internalError); }, 2},
      {"another reader attached and removed",
       [](FakePcsc& f) {
         f.attachReader("B");
         f.detachReader("B", 5ms);
       },
       1},
      {"a card pulled out during a read and put back",
       [](FakePcsc& f) {
         FakeCard pulled = fakeEid();
         pulled.removeAt = 2;
         f.removeCard("A");
         f.insertCard("A", pulled);
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePcsc fake;
    fake.attachReader("A");
    fake.insertCard("A", fakeEid());
    CardService cards(fake, shortTimes());
    for (int i = 0; i < 3; ++i) expectOutcome(readEid(cards, 5s), {"Peeters", {}}, "before");
    {
      // A watch between the reads: the card thread waits on the same
      // context, and a request cancels that wait.
      auto watch = cards.watch();
      ASSERT_TRUE(watch->next(Clock::now() + 10s));
      ASSERT_TRUE(eventually([&] { return fake.waitsAsleep() == 1; }));
      expectOutcome(readEid(cards, 5s), {"Peeters", {}}, "during a watch");
    }
    c.between(fake);
    (void)readEid(cards, 1s);  // may fail: the card pulled out
    fake.removeCard("A");
    fake.insertCard("A", fakeEid());
    for (int i = 0; i < 3; ++i) expectOutcome(readEid(cards, 5s), {"Peeters", {}}, "after");
    EXPECT_EQ(fake.contextsEstablished(), c.contexts);
    fake.close();
  }
}

// While streams are open and nothing happens, the card thread sleeps in
// one change wait without a time-out: no call at all until a change or a
// request, which cancels the wait; then it waits again the same way.
TEST_F(CardServiceTest, WatchWaitsWithoutTimeOutUntilAChangeOrACancel) {
  using Call = FakePcsc::Call;
  CardServiceTimes times = shortTimes();
  times.watchSlice = 50ms;  // a slice would show within the quiet below
  CardService& cards = start(times);
  fake_.attachReader("A");
  std::vector<std::unique_ptr<ReaderWatch>> watches;
  for (int i = 0; i < 3; ++i) watches.push_back(cards.watch());
  for (auto& w : watches) ASSERT_TRUE(w->next(Clock::now() + 10s));
  ASSERT_TRUE(eventually([&] { return fake_.waitsAsleep() == 1; }));
  const auto callsNow = [&] {
    int n = 0;
    for (const Call call :
         {Call::establish, Call::listReaders, Call::waitForChange, Call::connect, Call::transmit}) {
      n += fake_.calls(call);
    }
    return n;
  };
  const int before = callsNow();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(callsNow(), before) << "calls while nothing happened";
  EXPECT_EQ(fake_.cancels(), 0);
  // A change ends the wait at once.
  fake_.insertCard("A", fakeEid());
  for (auto& w : watches) {
    auto next = w->next(Clock::now() + 10s);
    ASSERT_TRUE(next && next->ok() && (**next)[0].card);
  }
  // A request cancels it; the thread reads, then waits again.
  ASSERT_TRUE(eventually([&] { return fake_.waitsAsleep() == 1; }));
  expectOutcome(readEid(cards, 5s), {"Peeters", {}}, "read during the watch");
  EXPECT_GE(fake_.cancels(), 1);
  ASSERT_TRUE(eventually([&] { return fake_.waitsAsleep() == 1; }));
  const int after = callsNow();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(callsNow(), after) << "calls while nothing happened after the read";
  // The last watch gone ends the wait too.
  const int cancels = fake_.cancels();
  watches.clear();
  EXPECT_TRUE(eventually([&] { return fake_.waitsAsleep() == 0; }));
  EXPECT_GT(fake_.cancels(), cancels);
}

// Every change reaches every watch, in order, while reads keep coming: the
// card thread looks at the readers between a slow read's commands, and a
// watch that looks only now and then still gets each change.
TEST_F(CardServiceTest, EveryChangeReachesTheWatchesWhileReadsGoOn) {
  CardService& cards = start();
  fake_.attachReader("A");
  fake_.attachReader("B");
  FakeCard slow = fakeEid();
  slow.delay = 30ms;  // six commands: 180 ms a read
  fake_.insertCard("B", slow);
  auto follower = cards.watch();  // takes each change as it comes
  auto laggard = cards.watch();   // looks only at the end
  ASSERT_TRUE(follower->next(Clock::now() + 10s));
  ASSERT_TRUE(laggard->next(Clock::now() + 10s));
  std::atomic<bool> reading{true};
  std::thread reads([&] {
    while (reading) (void)readEid(cards, 2s);
  });
  ASSERT_TRUE(eventually([&] { return !fake_.commands("B").empty(); }));
  // Card A in and out, each change well apart but shorter than a read.
  constexpr int kCycles = 4;
  std::vector<bool> want;
  for (int i = 0; i < kCycles; ++i) {
    fake_.insertCard("A", fakeOtherCard(), std::chrono::milliseconds(100 + 200 * i));
    fake_.removeCard("A", std::chrono::milliseconds(200 + 200 * i));
    want.push_back(true);
    want.push_back(false);
  }
  // The follower sees each state of A within the look's period and a
  // command of the slow card (a bound with room for a loaded machine).
  std::vector<bool> seen;
  const auto end = Clock::now() + 10s;
  while (seen.size() < want.size() && Clock::now() < end) {
    auto next = follower->next(end);
    if (!next || !next->ok() || (*next)->size() != 2) continue;
    const bool in = (**next)[0].card;
    if (seen.empty() ? in : seen.back() != in) seen.push_back(in);
  }
  reading = false;
  reads.join();
  EXPECT_EQ(seen, want);
  // The laggard gets the same changes, in order, one list at a time.
  std::vector<bool> lagged;
  while (auto next = laggard->next(Clock::now())) {
    if (!next->ok() || (*next)->size() != 2) continue;
    const bool in = (**next)[0].card;
    if (lagged.empty() ? in : lagged.back() != in) lagged.push_back(in);
  }
  EXPECT_EQ(lagged, want);
}

// Where the smart-card service runs only while a reader is attached
// (Windows), its absence is no reader yet: a request waits its deadline for
// a reader and a card, the feed lists no reader and follows the reader when
// it comes; the last reader going takes the service, and the feed lists
// none again.
TEST_F(CardServiceTest, ServiceThatRunsOnlyWithAReader) {
  fake_.setServiceOnlyWithReaders(true);
  CardService& cards = start();
  const auto noReader = [](const ReaderList& l) { return l.ok() && l->empty(); };
  EXPECT_TRUE(noReader(cards.snapshot()));
  const auto begun = Clock::now();
  expectOutcome(readEid(cards, 300ms), {nullptr, kErrorNoCard}, "no reader");
  EXPECT_GE(Clock::now() - begun, 300ms);
  auto watch = cards.watch();
  auto first = watch->next(Clock::now() + 10s);
  ASSERT_TRUE(first && first->ok());
  EXPECT_TRUE((*first)->empty());
  // A reader plugged in, then a card, during a request.
  auto request = cards.request(kRecordFiles, 5s);
  fake_.attachReader("A", 100ms);
  fake_.insertCard("A", fakeEid(), 200ms);
  const auto r = request->wait();
  ASSERT_TRUE(r.ok()) << r.error().text();
  bool listed = false;
  const auto end = Clock::now() + 10s;
  while (!listed && Clock::now() < end) {
    auto next = watch->next(end);
    listed = next && next->ok() && (*next)->size() == 1 && (**next)[0].card;
  }
  EXPECT_TRUE(listed);
  fake_.detachReader("A");
  bool none = false;
  while (!none && Clock::now() < end) {
    auto next = watch->next(end);
    ASSERT_TRUE(!next || next->ok()) << "the service's absence is no failure here";
    none = next && (*next)->empty();
  }
  EXPECT_TRUE(none);
  EXPECT_TRUE(noReader(cards.snapshot()));
}

}  // namespace
}  // namespace ordivex
