// The card thread: every PC/SC call of the service is made on one thread of
// its own, which waits for an eID and reads it for all the requests that are
// waiting at that moment.
//
// A request joins the next read that begins after it arrived; all the
// requests that a read serves get the same record. At most one read runs at a
// time and one PC/SC context serves them all. A request never waits longer
// than its deadline and kReadGrace, whatever the card, the reader or another
// program does: a card that stops answering holds up the card thread, not the
// requests, and a read that no request waits for any more is not begun.
//
// It is also the service's reader feed: while someone watches the readers,
// the card thread waits for their changes (cards in and out, readers
// attached and removed) when it is not reading, and hands each change to the
// watchers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "card/card_reader.h"
#include "card/reader_feed.h"

namespace ordivex {

namespace pcsc {
class Context;
}

// Cards that are not an eID, as one request saw them pass after pass.
struct ResidentCards {
  bool sawPass = false;
  std::set<std::string> readers;  // holding such a card since the first pass
};

// Whether a pass that found no eID, but cards that are not one in the
// readers `notEid` out of `readerCount`, ends a request with "lecture de la
// carte impossible" (true) or lets it wait on. With one reader such a card
// ends it; with several, the cards there at the request's first pass are
// resident (a security key, a bank card left in) and passed over, and a card
// that appears later is the wrong card put in.
bool wrongCardPutIn(ResidentCards& resident, const std::set<std::string>& notEid,
                    std::size_t readerCount);

// How long past its deadline a request still waits for a read in progress.
inline constexpr std::chrono::milliseconds kReadGrace{800};

// How long the card thread waits for a change of the readers before it lists
// them again (to find new readers where PC/SC does not report them).
inline constexpr std::chrono::milliseconds kWatchSlice{1000};

class CardService final : public ReaderFeed {
 public:
  // `passWait` is the longest wait between two passes over the readers; the
  // service always uses kPassWait, tests may not.
  explicit CardService(std::chrono::milliseconds passWait = kPassWait);
  // Ends the card thread; no request may be waiting.
  ~CardService() override;
  CardService(const CardService&) = delete;
  CardService& operator=(const CardService&) = delete;

  // Waits up to `allowed` for an eID in any reader and reads its identity
  // and address files. The failure's text is kErrorNoPcsc, kErrorReadFailed
  // or kErrorNoCard. Returns no later than `allowed` plus kReadGrace.
  CardResult<EidData> readEid(std::chrono::milliseconds allowed);

  // The same for a set of files, as the card holds them. A read serves every
  // request waiting when it begins with the files they asked for together,
  // each file once, in one transaction; a request whose files a read did not
  // cover (it arrived as the read began) gets the next one.
  CardResult<EidFiles> readFiles(EidFileSet files, std::chrono::milliseconds allowed);

  // The readers as the card thread last saw them while it reads or watches,
  // else as it finds them now; the smart-card service's absence as
  // kErrorNoPcsc.
  ReaderList snapshot() override;
  std::unique_ptr<ReaderWatch> watch() override;

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiter;
  struct PassOutcome;
  class Session;
  class Watch;

  // Waits for changes of the readers while someone watches and no request
  // waits for a card; also answers a snapshot asked for.
  void watchReaders();
  // Hands the readers (or the failure) to the watchers and the snapshot.
  void publish(ReaderList readers);
  void publish(const Session& session);
  // Sleeps until `until`, a request for a card, no watcher left or the stop.
  void idleUntil(Clock::time_point until);
  bool watchGoesOn();

  void run();
  // True while a request waits for an outcome; mutex_ held.
  bool requestsPending() const;
  void serveWaiters();
  // True while a request that arrived by `since` still waits; drops the
  // requests that stopped waiting.
  bool someoneWaits(Clock::time_point since);
  // The files that the requests still waiting since `since` asked for.
  EidFileSet filesWanted(Clock::time_point since);
  // The earliest deadline of the requests still waiting.
  Clock::time_point earliestDeadline();
  void deliver(const PassOutcome& outcome, Clock::time_point passStart);
  void failAll(std::string_view text, const std::string& detail);
  void setReading(const std::string* reader);
  // Waits on the condition variable until `until` or the service stops.
  void sleepUntil(Clock::time_point until);

  const std::chrono::milliseconds passWait_;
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
  bool live_ = false;          // published_ follows the readers now
  int watchers_ = 0;
  std::uint64_t snapshotsAsked_ = 0;
  std::uint64_t snapshotsServed_ = 0;
  const pcsc::Context* blockedOn_ = nullptr;  // the context of a watch wait in progress
  std::thread thread_;                        // last: starts once the rest is ready
};

}  // namespace ordivex
