#include "card/card_service.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/log.h"
#include "card/card_session.h"
#include "card/card_texts.h"
#include "card/eid_decode.h"
#include "card/pnp_notification.h"

namespace ordivex {

namespace {

std::string nameOf(pcsc::Result r) { return std::string(pcsc::resultName(r)); }

// How soon the canceller sends the cancel again while the watch wait goes on.
constexpr std::chrono::milliseconds kCancelAgain{20};

// How long the card thread pauses after a failed watch wait before it lists
// the readers again.
constexpr std::chrono::milliseconds kAfterFailedWait{20};

// How many changes a watch may fall behind and still hand each of them.
constexpr std::size_t kChangesKept = 64;

// A connected card whose commands let the card thread look at the readers
// in between: whatever runs on the card (a read, or any other operation),
// the watchers keep learning of the changes.
class LookingCard final : public pcsc::ApiCard {
 public:
  LookingCard(pcsc::ApiCard& card, std::function<void()> between)
      : card_(card), between_(std::move(between)) {}

  Expected<std::string, pcsc::Result> transmit(std::string_view command) override {
    between_();
    return card_.transmit(command);
  }
  Expected<void, pcsc::Result> reconnect() override { return card_.reconnect(); }
  Expected<std::string, pcsc::Result> control(DWORD code, std::string_view input) override {
    return card_.control(code, input);
  }
  Expected<void, pcsc::Result> beginTransaction() override { return card_.beginTransaction(); }
  void endTransaction() override { card_.endTransaction(); }

 private:
  pcsc::ApiCard& card_;
  std::function<void()> between_;
};

}  // namespace

void CardRequest::onOutcome(std::function<void()> done) {
  {
    const std::lock_guard lock(cards_.mutex_);
    if (!waiter_->outcome) {
      waiter_->onOutcome = std::move(done);
      return;
    }
  }
  done();
}

CardResult<EidFiles> CardRequest::wait() {
  {
    std::unique_lock lock(cards_.mutex_);
    cards_.done_.wait_until(lock, limit_, [&] { return waiter_->outcome.has_value(); });
  }
  return finish();
}

CardResult<EidFiles> CardRequest::finish() {
  std::optional<std::string> line;
  CardResult<EidFiles> result = cardFailure(CardFailureKind::noCard, "no pass within the deadline");
  {
    const std::lock_guard lock(cards_.mutex_);
    auto& waiters = cards_.waiters_;
    waiters.erase(std::remove(waiters.begin(), waiters.end(), waiter_), waiters.end());
    waiter_->onOutcome = nullptr;
    if (waiter_->outcome) {
      result = std::move(*waiter_->outcome);
      waiter_->outcome.reset();
    } else if (cards_.reading_) {
      // One line per read, however many requests gave up on it.
      if (cards_.stallLogged_ != cards_.readNumber_) {
        cards_.stallLogged_ = cards_.readNumber_;
        line = cardReadFailedLine(cards_.readingReader_, "no answer within the deadline");
      }
      result = cardFailure(CardFailureKind::readFailed, "no answer within the deadline");
    }
  }
  if (line) logLine(*line);
  return result;
}

std::shared_ptr<CardWait<EidData>> decodedRecord(std::shared_ptr<CardWait<EidFiles>> files) {
  class Decoded final : public CardWait<EidData> {
   public:
    explicit Decoded(std::shared_ptr<CardWait<EidFiles>> f) : files_(std::move(f)) {}
    Clock::time_point limit() const override { return files_->limit(); }
    void onOutcome(std::function<void()> done) override { files_->onOutcome(std::move(done)); }
    CardResult<EidData> finish() override {
      CardResult<EidFiles> f = files_->finish();
      if (!f) return Unexpected<CardFailure>{std::move(f).error()};
      return buildEid(parseTLV((*f)[EidFile::identity]), parseTLV((*f)[EidFile::address]));
    }

   private:
    std::shared_ptr<CardWait<EidFiles>> files_;
  };
  return std::make_shared<Decoded>(std::move(files));
}

CardService::CardService(pcsc::Api& pcsc, CardServiceTimes times)
    : pcsc_(pcsc),
      times_(times),
      canceller_([this] { cancelWaits(); }),
      thread_([this] { run(); }) {}

CardService::~CardService() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  changed_.notify_all();
  cancelWork_.notify_all();
  thread_.join();
  {
    const std::lock_guard lock(mutex_);
    cancellerStops_ = true;
  }
  cancelWork_.notify_all();
  canceller_.join();
}

void CardService::cancelWaits() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cancelWork_.wait(lock, [&] {
      return cancellerStops_ ||
             (blockedOn_ != nullptr && (stopping_ || requestsPending() || watchers_ == 0));
    });
    if (cancellerStops_) return;
    pcsc::ApiContext* context = blockedOn_;
    ++cancelsInFlight_;
    lock.unlock();
    context->cancel();
    lock.lock();
    --cancelsInFlight_;
    cancelWork_.notify_all();
    // A cancel that comes just before the wait begins is lost: it is sent
    // again until the card thread has left the wait.
    cancelWork_.wait_for(lock, kCancelAgain,
                         [&] { return cancellerStops_ || blockedOn_ != context; });
  }
}

std::shared_ptr<CardRequest> CardService::request(EidFileSet files,
                                                  std::chrono::milliseconds allowed) {
  auto waiter = std::make_shared<Waiter>();
  waiter->files = files;
  waiter->arrival = Clock::now();
  // A negative time allowed acts as zero; an absurdly long one is cut.
  waiter->deadline = waiter->arrival +
                     std::clamp<std::chrono::milliseconds>(
                         allowed, std::chrono::milliseconds::zero(), std::chrono::hours(24 * 365));
  const auto limit = waiter->deadline + times_.readGrace;
  {
    const std::lock_guard lock(mutex_);
    waiters_.push_back(waiter);
  }
  work_.notify_all();
  cancelWork_.notify_all();
  return std::shared_ptr<CardRequest>(new CardRequest(*this, std::move(waiter), limit));
}

bool CardService::requestsPending() const {
  // A request that has its outcome leaves the list only once it finishes:
  // it no longer counts.
  return std::any_of(waiters_.begin(), waiters_.end(), [](const auto& w) { return !w->outcome; });
}

void CardService::run() {
  // Kept from one request or watch to the next.
  CardSession session(pcsc_);
  for (;;) {
    bool read = false;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [&] {
        return stopping_ || requestsPending() || watchers_ > 0 ||
               snapshotsAsked_ != snapshotsServed_;
      });
      if (stopping_) return;
      read = requestsPending();
    }
    if (read) {
      serveWaiters(session);
    } else {
      watchReaders(session);
    }
    const std::lock_guard lock(mutex_);
    live_ = false;
  }
}

// The readers as the session saw them last.
void CardService::publish(const CardSession& session) {
  std::vector<ReaderInfo> readers;
  readers.reserve(session.readers.size());
  for (const pcsc::ReaderState& r : session.readers) {
    ReaderInfo info;
    info.name = r.name;
    info.card = r.cardPresent();
    if (info.card) info.atr = r.atr;
    readers.push_back(std::move(info));
  }
  publish(std::move(readers));
}

void CardService::publish(ReaderList readers) {
  std::vector<std::function<void()>> wakes;
  {
    const std::lock_guard lock(mutex_);
    const bool same =
        readers.ok() == published_.ok() &&
        (readers ? *readers == *published_ : readers.error().text == published_.error().text);
    if (!same) {
      published_ = std::move(readers);
      ++version_;
      history_.emplace_back(version_, published_);
      if (history_.size() > kChangesKept) history_.pop_front();
    }
    if (!same || !live_) {
      for (const auto& [watch, wake] : wakes_) wakes.push_back(wake);
    }
    live_ = true;
    ++publications_;
    snapshotsServed_ = snapshotsAsked_;
  }
  changed_.notify_all();
  for (const auto& wake : wakes) wake();
}

bool CardService::watchGoesOn() {
  const std::lock_guard lock(mutex_);
  return !stopping_ && !requestsPending() && watchers_ > 0;
}

void CardService::idleUntil(Clock::time_point until) {
  std::unique_lock lock(mutex_);
  work_.wait_until(lock, until, [&] { return stopping_ || requestsPending() || watchers_ == 0; });
}

Expected<bool, pcsc::Result> CardService::watchWait(CardSession& session,
                                                    std::vector<pcsc::ReaderState>& states,
                                                    std::chrono::milliseconds timeout) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_ || requestsPending() || watchers_ == 0)
      return pcsc::failure(pcsc::Result::cancelled);
    blockedOn_ = &session.context();
  }
  auto changed = session.context().waitForChange(states, timeout);
  std::unique_lock lock(mutex_);
  blockedOn_ = nullptr;
  // The context stays until no cancel uses it any more.
  cancelWork_.wait(lock, [&] { return cancelsInFlight_ == 0; });
  return changed;
}

void CardService::watchReaders(CardSession& session) {
  const auto noPcsc = [&] {
    publish(fail(std::string(kErrorNoPcsc)));
    if (watchGoesOn()) idleUntil(Clock::now() + times_.watchSlice);
  };
  const bool pnp = pcsc_.reportsReaderChanges();
  for (;;) {
    // Listed again after every change, and at least once a slice where
    // PC/SC does not report readers attached: they are found so.
    auto names = session.list();
    if (!names) return noPcsc();
    session.look(*names);
    publish(session);
    if (!watchGoesOn()) return;
    std::vector<pcsc::ReaderState> states = session.readers;
    if (pnp) states.push_back(session.pnp);
    if (states.empty() || !session.hasContext()) {
      // Nothing to wait on: no reader where PC/SC does not report them, or
      // a smart-card service that comes with the first reader.
      idleUntil(Clock::now() + times_.watchSlice);
      continue;
    }
    const auto changed = watchWait(session, states, pnp ? pcsc::kNoTimeout : times_.watchSlice);
    if (changed && *changed) {
      for (auto& r : states) r.known = r.seen;
      if (pnp) {
        session.pnp = states.back();
        states.pop_back();
      }
      session.readers = std::move(states);
    } else if (!changed && changed.error() == pcsc::Result::cancelled) {
      if (!watchGoesOn()) return;
    } else if (!changed) {
      // The smart-card service restarted, or a context it no longer knows
      // after sleep: a new context. A reader gone during the wait, or
      // another failure of the wait alone: the readers listed again.
      if (!watchGoesOn()) return;
      if (breaksContext(changed.error()) && !session.renew()) return noPcsc();
      idleUntil(Clock::now() + kAfterFailedWait);
    }
  }
}

ReaderList CardService::snapshot() {
  std::unique_lock lock(mutex_);
  if (live_) return published_;
  const std::uint64_t asked = ++snapshotsAsked_;
  work_.notify_all();
  changed_.wait_until(lock, Clock::now() + times_.snapshotWait,
                      [&] { return stopping_ || snapshotsServed_ >= asked; });
  if (snapshotsServed_ >= asked || version_ > 0) return published_;
  return fail(std::string(kErrorNoPcsc));
}

class CardService::Watch final : public ReaderWatch {
 public:
  explicit Watch(CardService& cards) : cards_(cards) {
    {
      const std::lock_guard lock(cards_.mutex_);
      ++cards_.watchers_;
      since_ = cards_.publications_;
    }
    cards_.work_.notify_all();
  }
  ~Watch() override {
    {
      const std::lock_guard lock(cards_.mutex_);
      --cards_.watchers_;
      cards_.wakes_.erase(this);
    }
    cards_.work_.notify_all();
    cards_.cancelWork_.notify_all();  // the last one ends the watch wait
  }

  void notify(std::function<void()> wake) override {
    const std::lock_guard lock(cards_.mutex_);
    cards_.wakes_[this] = std::move(wake);
  }

  std::optional<ReaderList> next(Clock::time_point until) override {
    std::unique_lock lock(cards_.mutex_);
    // The first list while it follows the readers, or once the card thread
    // has looked since the watch began (it may have stopped following them
    // since: a read ended); then every change published, one at a time.
    const auto fresh = [&] {
      return handed_ ? cards_.version_ != version_ : cards_.live_ || cards_.publications_ != since_;
    };
    cards_.changed_.wait_until(lock, until, [&] { return cards_.stopping_ || fresh(); });
    if (!fresh()) return std::nullopt;
    if (handed_) {
      for (const auto& [version, readers] : cards_.history_) {
        if (version > version_) {
          version_ = version;
          return readers;
        }
      }
    }
    // The first list: the readers now. (A watch that fell further behind
    // than the changes kept goes on from the oldest one kept.)
    handed_ = true;
    version_ = cards_.version_;
    return cards_.published_;
  }

 private:
  CardService& cards_;
  bool handed_ = false;
  std::uint64_t version_ = 0;
  std::uint64_t since_ = 0;  // the publications when it began
};

std::unique_ptr<ReaderWatch> CardService::watch() { return std::make_unique<Watch>(*this); }

bool CardService::someoneWaits(Clock::time_point since) {
  const std::lock_guard lock(mutex_);
  if (stopping_) return false;
  return std::any_of(waiters_.begin(), waiters_.end(),
                     [&](const auto& w) { return !w->outcome && w->arrival <= since; });
}

EidFileSet CardService::filesWanted(Clock::time_point since) {
  const std::lock_guard lock(mutex_);
  EidFileSet wanted;
  if (stopping_) return wanted;
  for (const auto& w : waiters_) {
    if (!w->outcome && w->arrival <= since) wanted = wanted | w->files;
  }
  return wanted;
}

CardService::Clock::time_point CardService::earliestDeadline() {
  const std::lock_guard lock(mutex_);
  auto earliest = Clock::time_point::max();
  for (const auto& w : waiters_) {
    if (!w->outcome) earliest = std::min(earliest, w->deadline);
  }
  return earliest;
}

void CardService::setReading(const std::string* reader) {
  const std::lock_guard lock(mutex_);
  reading_ = reader != nullptr;
  if (reader != nullptr) {
    readingReader_ = *reader;
    ++readNumber_;
  }
}

void CardService::handOver(Delivery delivery) {
  // The log line first: a request's reply never comes before the line that
  // says why it failed.
  if (delivery.logLine) logLine(*delivery.logLine);
  done_.notify_all();
  for (auto& callback : delivery.callbacks) callback();
}

void CardService::failAll(CardFailureKind kind, const std::string& detail) {
  Delivery delivery;
  {
    const std::lock_guard lock(mutex_);
    for (const auto& w : waiters_) {
      if (!w->outcome) settle(*w, cardFailure(kind, detail), delivery);
    }
  }
  handOver(std::move(delivery));
}

void CardService::sleepUntil(Clock::time_point until) {
  std::unique_lock lock(mutex_);
  work_.wait_until(lock, until, [&] { return stopping_; });
}

void CardService::lookDuringRead(CardSession& session) {
  const auto now = Clock::now();
  if (now - lastLook_ < times_.lookDuringRead) return;
  {
    const std::lock_guard lock(mutex_);
    if (watchers_ == 0) return;
  }
  lastLook_ = now;
  if (session.refresh()) publish(session);
}

void CardService::serveWaiters(CardSession& session) {
  const auto noPcsc = [&](pcsc::Result failure, bool logged) {
    if (logged) logLine(pcscUnavailableLine(nameOf(failure)));
    publish(fail(std::string(kErrorNoPcsc)));
    failAll(CardFailureKind::noPcsc, nameOf(failure));
  };
  if (auto ready = session.ensure(); !ready) return noPcsc(ready.error(), false);
  // The verdicts on cards that are not an eID hold for the requests of one
  // stretch of reads, as the readers' states did when each stretch had a
  // context of its own.
  session.notEid.clear();
  for (;;) {
    const Clock::time_point passStart = Clock::now();
    if (!someoneWaits(passStart)) return;

    // One pass: the first reader whose card is an eID is read; readers with
    // another card are passed over.
    PassOutcome outcome;
    auto names = session.list();
    if (!names) return noPcsc(names.error(), true);
    session.look(*names);
    lastLook_ = Clock::now();
    publish(session);
    outcome.readerCount = names->size();
    for (const std::string& reader : *names) {
      if (const auto known = session.notEid.find(reader); known != session.notEid.end()) {
        outcome.notEid.insert(reader);
        continue;
      }
      const pcsc::ReaderState* state = session.state(reader);
      if (state != nullptr && state->known != SCARD_STATE_UNAWARE && !state->cardPresent()) {
        continue;
      }
      const EidFileSet wanted = filesWanted(passStart);
      if (wanted.empty()) {
        outcome.kind = PassOutcome::Kind::nobodyWaits;
        break;
      }
      // From the connection on (pcsc-lite holds it while another program
      // has a transaction), a card is there and is being read.
      setReading(&reader);
      auto card = session.context().connect(reader);
      if (!card) {
        setReading(nullptr);
        continue;
      }
      LookingCard looking(**card, [&] { lookDuringRead(session); });
      FilesRead read = readConnectedCard(looking, wanted);
      card->reset();  // disconnected, the card left in
      setReading(nullptr);
      if (read.notAnEid) {
        session.notEid[reader] = {state != nullptr ? cardKey(*state) : "", read.failure->detail};
        outcome.notEid.insert(reader);
        outcome.detail = read.failure->detail;
        outcome.detailReader = reader;
        continue;
      }
      if (read.failure) logLine(cardReadFailedLine(reader, read.failure->detail));
      outcome.kind = PassOutcome::Kind::read;
      outcome.files = std::move(read);
      break;
    }
    if (outcome.kind == PassOutcome::Kind::noEid && !outcome.notEid.empty() &&
        outcome.detail.empty()) {
      const auto& v = session.notEid[*outcome.notEid.begin()];
      outcome.detail = v.detail;
      outcome.detailReader = *outcome.notEid.begin();
    }
    Delivery delivery;
    {
      const std::lock_guard lock(mutex_);
      delivery = deliver(waiters_, outcome, passStart, Clock::now());
    }
    handOver(std::move(delivery));
    if (!someoneWaits(Clock::now())) return;
    // Requests that came during a read, or whose files it did not reach,
    // get the next one at once.
    if (outcome.kind == PassOutcome::Kind::read) continue;

    // The wait between passes ends at once when a card goes in or out, and
    // never later than the rest of the pass wait or the earliest deadline.
    // New readers are found by the next pass's listing.
    const auto until = std::min(passStart + times_.passWait, earliestDeadline());
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) continue;
    if (session.readers.empty() || !session.hasContext()) {
      sleepUntil(until);
      continue;
    }
    auto changed = session.context().waitForChange(session.readers, left);
    if (changed && *changed) {
      for (auto& r : session.readers) r.known = r.seen;
      publish(session);
    } else if (!changed) {
      // The smart-card service restarted, or a context it no longer knows
      // after sleep: a new context at once. The readers are listed again
      // after the wait (at once when the service went).
      const bool serviceGone = changed.error() == pcsc::Result::noService ||
                               changed.error() == pcsc::Result::serviceStopped;
      if (breaksContext(changed.error())) {
        if (auto renewed = session.renew(); !renewed) return noPcsc(renewed.error(), true);
      }
      if (!serviceGone) sleepUntil(until);
    }
  }
}

}  // namespace ordivex
