// The card thread: every PC/SC call of the service is made on one thread of
// its own, which waits for an eID and reads it for all the requests that are
// waiting at that moment.
//
// A request joins the next read that begins after it arrived; all the
// requests that a read serves get the same record. At most one read runs at a
// time and one PC/SC context serves them all. A request never waits longer
// than its deadline and the read grace, whatever the card, the reader or
// another program does: a card that stops answering holds up the card
// thread, not the requests, and a read that no request waits for any more is
// not begun.
//
// It is also the service's reader feed: while someone watches the readers,
// the card thread waits for their changes (cards in and out, readers
// attached and removed) when it is not reading, with no time-out where PC/SC
// reports readers attached and removed, and hands each change, in order, to
// every watcher; during a read it looks at the readers between the card's
// commands. A request that comes meanwhile ends that wait: a thread of the
// service's own sends the PC/SC cancel, the one call made off the card
// thread. No PC/SC call and no log line is made under the service's lock.
//
// One PC/SC context serves every read and watch for as long as it works; a
// new one is made only after a failure that broke it (the smart-card
// service stopped or restarted, a handle it no longer knows).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "card/card_wait.h"
#include "card/card_waiters.h"
#include "card/eid_file_read.h"
#include "card/pcsc_api.h"
#include "card/reader_feed.h"

namespace ordivex {

class CardSession;

// The longest wait between two passes over the readers; an insertion ends it.
inline constexpr std::chrono::milliseconds kPassWait{300};

// How long past its deadline a request still waits for a read in progress.
inline constexpr std::chrono::milliseconds kReadGrace{800};

// Where PC/SC does not report readers attached (macOS), how long the card
// thread waits for a change of the readers before it lists them again: a
// reader plugged in is seen within it. Also how soon a watch tries again to
// reach a smart-card service that runs only while a reader is attached.
inline constexpr std::chrono::milliseconds kWatchSlice{1000};

// During a read that someone watching waits on, the card thread looks at the
// readers between two commands once this long has passed since its last
// look, so that a change reaches the watchers while a read runs.
inline constexpr std::chrono::milliseconds kLookDuringRead{40};

// The card thread's times; the service uses the defaults, tests shorter ones.
struct CardServiceTimes {
  std::chrono::milliseconds passWait = kPassWait;  // longest wait between two passes
  std::chrono::milliseconds readGrace = kReadGrace;
  std::chrono::milliseconds watchSlice = kWatchSlice;
  std::chrono::milliseconds lookDuringRead = kLookDuringRead;
  std::chrono::milliseconds snapshotWait{2000};  // a snapshot waits for a look this long
};

class CardService;

// One request for card files, registered with the card service. Its outcome
// comes from the card thread, or from giving up at limit().
class CardRequest final : public CardWait<EidFiles> {
 public:
  // The request's deadline and the read grace: it has its outcome by then.
  Clock::time_point limit() const override { return limit_; }
  // Calls `done` once the card thread has the outcome: on the card thread,
  // or here at once when it already has. It must be quick (hand the work
  // over); it is not called for a request that finished before.
  void onOutcome(std::function<void()> done) override;
  // Blocks until the outcome or the limit, then finishes.
  CardResult<EidFiles> wait();
  // The outcome when there is one; else the request stops waiting and gets
  // the failure of a request that waited in vain. Called once.
  CardResult<EidFiles> finish() override;

 private:
  friend class CardService;
  CardRequest(CardService& cards, std::shared_ptr<Waiter> waiter, Clock::time_point limit)
      : cards_(cards), waiter_(std::move(waiter)), limit_(limit) {}

  CardService& cards_;
  std::shared_ptr<Waiter> waiter_;
  Clock::time_point limit_;
};

class CardService final : public ReaderFeed {
 public:
  explicit CardService(pcsc::Api& pcsc = pcsc::systemPcsc(), CardServiceTimes times = {});
  // Ends the card thread; no request may be waiting.
  ~CardService() override;
  CardService(const CardService&) = delete;
  CardService& operator=(const CardService&) = delete;

  // Registers a request for a set of files, as the card holds them, to
  // come within `allowed`. A read serves every request waiting when it
  // begins with the files they asked for together, each file once, in one
  // transaction; a request whose files a read did not cover (it arrived as
  // the read began, or the read stopped before them) gets the next one. The
  // failure is noPcsc, readFailed or noCard (card_failure.h). The
  // service must outlive the request.
  std::shared_ptr<CardRequest> request(EidFileSet files, std::chrono::milliseconds allowed);

  // The readers as the card thread last saw them while it reads or watches,
  // else as it finds them now; the smart-card service's absence as
  // kErrorNoPcsc.
  ReaderList snapshot() override;
  std::unique_ptr<ReaderWatch> watch() override;

 private:
  using Clock = std::chrono::steady_clock;
  friend class CardRequest;
  class Watch;

  void run();
  // Sends the cancel to a watch wait that a request or the stop must end.
  void cancelWaits();

  // Waits for changes of the readers while someone watches and no request
  // waits for a card; also answers a snapshot asked for.
  void watchReaders(CardSession& session);
  // Hands the readers (or the failure) to the watchers and the snapshot.
  void publish(ReaderList readers);
  void publish(const CardSession& session);
  // Sleeps until `until`, a request for a card, no watcher left or the stop.
  void idleUntil(Clock::time_point until);
  bool watchGoesOn();
  // A watch wait on the session's context, which the canceller ends when a
  // request comes or the service stops (then, or when none may begin:
  // Result::cancelled).
  Expected<bool, pcsc::Result> watchWait(CardSession& session,
                                         std::vector<pcsc::ReaderState>& states,
                                         std::chrono::milliseconds timeout);
  // Between two commands of a read: looks at the readers and hands a change
  // to the watchers, when someone watches and the last look is old enough.
  void lookDuringRead(CardSession& session);

  // True while a request waits for an outcome; mutex_ held.
  bool requestsPending() const;
  void serveWaiters(CardSession& session);
  // True while a request that arrived by `since` still waits.
  bool someoneWaits(Clock::time_point since);
  // The files that the requests still waiting since `since` asked for.
  EidFileSet filesWanted(Clock::time_point since);
  // The earliest deadline of the requests still waiting.
  Clock::time_point earliestDeadline();
  void handOver(Delivery delivery);
  void failAll(CardFailureKind kind, const std::string& detail);
  void setReading(const std::string* reader);
  // Waits on the condition variable until `until` or the service stops.
  void sleepUntil(Clock::time_point until);

  pcsc::Api& pcsc_;
  const CardServiceTimes times_;
  std::mutex mutex_;
  std::condition_variable work_;  // the card thread waits for requests
  std::condition_variable done_;  // requests wait for their outcome
  std::vector<std::shared_ptr<Waiter>> waiters_;
  bool stopping_ = false;
  // The read in progress, for a request that gives up while it runs.
  bool reading_ = false;
  std::string readingReader_;
  std::uint64_t readNumber_ = 0;
  std::uint64_t stallLogged_ = 0;
  // The reader feed.
  std::condition_variable changed_;  // watchers and snapshots wait for a publication
  ReaderList published_ = std::vector<ReaderInfo>();
  std::uint64_t version_ = 0;  // counts the changes published
  // The last changes published, oldest first, so that a watch hands every
  // one in order although several came since it last looked.
  std::deque<std::pair<std::uint64_t, ReaderList>> history_;
  Clock::time_point lastLook_{};    // card thread only
  bool live_ = false;               // published_ follows the readers now
  std::uint64_t publications_ = 0;  // counts the looks published, changes or not
  int watchers_ = 0;
  std::map<const void*, std::function<void()>> wakes_;  // of the watches that asked
  std::uint64_t snapshotsAsked_ = 0;
  std::uint64_t snapshotsServed_ = 0;
  // The canceller: the context of a watch wait in progress, and the cancels
  // under way on it (the context lives on until they are done).
  std::condition_variable cancelWork_;
  pcsc::ApiContext* blockedOn_ = nullptr;
  int cancelsInFlight_ = 0;
  bool cancellerStops_ = false;
  std::thread canceller_;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace ordivex
