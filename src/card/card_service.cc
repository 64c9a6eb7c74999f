#include "card/card_service.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>

#include "base/log.h"
#include "card/eid_decode.h"
#include "card/pcsc.h"
#include "card/pnp_notification.h"

namespace ordivex {

namespace {

// Results after which the card is reconnected once and read again: macOS
// answers them after sleep or after another program reset the card, where
// pcsc-lite answers SCARD_W_RESET_CARD.
bool wantsReconnect(pcsc::Result r) {
  return r == pcsc::Result::resetCard || r == pcsc::Result::unpoweredCard ||
         r == pcsc::Result::notTransacted;
}

bool serviceGone(pcsc::Result r) {
  return r == pcsc::Result::noService || r == pcsc::Result::serviceStopped;
}

std::string nameOf(pcsc::Result r) { return std::string(pcsc::resultName(r)); }

// How soon a request for a card cancels again a watch wait that goes on.
constexpr std::chrono::milliseconds kCancelAgain{20};

// How long a snapshot waits for the card thread to look at the readers.
constexpr std::chrono::seconds kSnapshotWait{2};

// The card connection of a PC/SC card handle; keeps the last PC/SC failure.
class PcscChannel final : public CardChannel {
 public:
  explicit PcscChannel(const pcsc::Card& card) : card_(card) {}

  CardResult<std::string> transmit(std::string_view command) override {
    auto r = card_.transmit(command);
    if (!r) {
      failure_ = r.error();
      return cardFailure(kErrorReadFailed, nameOf(r.error()));
    }
    return std::move(*r);
  }

  pcsc::Result failure() const { return failure_; }

 private:
  const pcsc::Card& card_;
  pcsc::Result failure_ = pcsc::Result::ok;
};

// What one read of a connected card gave: each file read, or the failure of
// the whole read (no transaction could be had). Every failure is shown as
// kErrorReadFailed.
struct FilesRead {
  EidFileSet files;  // the files read
  std::optional<CardFailure> failure;
  std::array<std::optional<CardResult<std::string>>, kEidFileCount> results;

  // The first failure, in reading order, among the files; none when all of
  // them were read.
  const CardFailure* firstFailure(EidFileSet among) const {
    if (failure) return &*failure;
    for (unsigned i = 0; i < kEidFileCount; ++i) {
      const auto& r = results[i];
      if (among.has(static_cast<EidFile>(i)) && r && !*r) return &r->error();
    }
    return nullptr;
  }

  // What a request that asked for `wanted` (covered by `files`) gets.
  CardResult<EidFiles> forRequest(EidFileSet wanted) const {
    if (const CardFailure* f = firstFailure(wanted))
      return cardFailure(kErrorReadFailed, f->detail);
    EidFiles out;
    for (unsigned i = 0; i < kEidFileCount; ++i) {
      const auto f = static_cast<EidFile>(i);
      if (wanted.has(f) && results[i]) out[f] = **results[i];
    }
    return out;
  }
};

// Reads the files of a connected card inside one transaction. A card whose
// first SELECT is answered other than 9000 is not an eID: `notAnEid` is set.
// Every file is read even when one before it failed; a file's failure has
// the text kErrorReadFailed. When the card was reset (another program, the
// system waking), it is reconnected once and all the files are read again
// from the start.
FilesRead readConnectedCard(pcsc::Card& card, EidFileSet files, bool& notAnEid) {
  notAnEid = false;
  for (bool reconnected = false;; reconnected = true) {
    FilesRead read;
    read.files = files;
    pcsc::Result lost = pcsc::Result::ok;
    {
      // Held over all the files, so that no other connection selects a file
      // between our SELECT and READ BINARY commands.
      const auto transaction = pcsc::Transaction::begin(card);
      if (!transaction) {
        if (!reconnected && wantsReconnect(transaction.error()) && card.reconnect()) continue;
        read.failure = CardFailure{std::string(kErrorReadFailed), nameOf(transaction.error())};
        return read;
      }
      PcscChannel channel(card);
      for (unsigned i = 0; i < kEidFileCount; ++i) {
        const auto f = static_cast<EidFile>(i);
        if (files.has(f)) read.results[i] = readCardFile(channel, cardFilePlace(f));
      }
      lost = channel.failure();
    }
    if (!reconnected && wantsReconnect(lost) && card.reconnect()) continue;
    for (const auto& r : read.results) {
      if (!r) continue;
      notAnEid = !*r && r->error().text == kErrorSelectFailed;
      break;  // only the first file read tells
    }
    return read;
  }
}

// What identifies the card in a reader between two looks: the insertion
// count that pcsc-lite keeps in the high bits of the state, presence, and
// the answer to reset.
std::string cardKey(const pcsc::ReaderState& s) {
  return std::to_string(s.seen >> 16) + (s.cardPresent() ? "+" : "-") + s.atr;
}

void logReadFailure(const std::string& reader, const std::string& detail) {
  logLine("[ordivex] lecture de la carte impossible (" + reader + ") : " + detail);
}

}  // namespace

struct CardService::Waiter {
  Clock::time_point arrival;
  Clock::time_point deadline;
  bool abandoned = false;  // the request stopped waiting
  EidFileSet files;        // asked for
  std::optional<CardResult<EidFiles>> outcome;
  // Readers holding a card that is not an eID since the first pass, and
  // what the log says of it.
  ResidentCards resident;
  std::string residentReader;
  std::string residentDetail;
};

struct CardService::PassOutcome {
  enum Kind { read, noEid, noPcsc, nobodyWaits } kind = noEid;
  std::optional<FilesRead> files;  // read
  std::string detail;              // noPcsc; noEid: the last card that is not an eID
  std::string detailReader;
  std::set<std::string> notEid;  // noEid: readers with a card that is not an eID
  std::size_t readerCount = 0;
};

// What the card thread keeps while requests wait: the context, the readers
// and their states, and the readers whose card is known not to be an eID.
class CardService::Session {
 public:
  std::optional<pcsc::Context> context;
  std::vector<pcsc::ReaderState> readers;
  struct Verdict {
    std::string key;
    std::string detail;
  };
  std::map<std::string, Verdict> notEid;

  // Establishes a new context; the PC/SC failure when that fails.
  std::optional<pcsc::Result> establish() {
    context.reset();
    auto c = pcsc::Context::establish();
    if (!c) return c.error();
    context.emplace(std::move(*c));
    for (auto& r : readers) r.known = SCARD_STATE_UNAWARE;
    return std::nullopt;
  }

  // Lists the readers, with a new context when the smart-card service was
  // restarted. Fails only when no context can be had.
  Expected<std::vector<std::string>, pcsc::Result> list() {
    auto names = context->listReaders();
    if (!names && serviceGone(names.error())) {
      if (auto failed = establish()) return pcsc::failure(*failed);
      names = context->listReaders();
    }
    if (!names) return std::vector<std::string>();  // none attached, among others
    return names;
  }

  // Keeps the states of the readers still listed, adds the new ones and
  // looks at them all without waiting.
  void look(const std::vector<std::string>& names) {
    std::vector<pcsc::ReaderState> next;
    for (const std::string& name : names) {
      const auto old = std::find_if(readers.begin(), readers.end(),
                                    [&](const pcsc::ReaderState& s) { return s.name == name; });
      pcsc::ReaderState fresh;
      fresh.name = name;
      next.push_back(old != readers.end() ? *old : fresh);
    }
    readers = std::move(next);
    if (readers.empty()) return forgetChangedCards();
    const auto changed = context->waitForChange(readers, std::chrono::milliseconds(0));
    if (changed && *changed) {
      for (auto& r : readers) r.known = r.seen;
    }
    forgetChangedCards();
  }

  // Forgets the verdict on a card that went out or was replaced.
  void forgetChangedCards() {
    for (auto it = notEid.begin(); it != notEid.end();) {
      const pcsc::ReaderState* s = state(it->first);
      it = s == nullptr || cardKey(*s) != it->second.key ? notEid.erase(it) : std::next(it);
    }
  }

  const pcsc::ReaderState* state(const std::string& name) const {
    for (const auto& r : readers) {
      if (r.name == name) return &r;
    }
    return nullptr;
  }
};

bool wrongCardPutIn(ResidentCards& resident, const std::set<std::string>& notEid,
                    std::size_t readerCount) {
  if (readerCount == 1 && !notEid.empty()) return true;
  if (!resident.sawPass) {
    resident.sawPass = true;
    resident.readers = notEid;
    return false;
  }
  bool wrongCard = false;
  std::set<std::string> still;  // a resident card taken out is resident no more
  for (const std::string& r : notEid) {
    if (resident.readers.count(r) == 0)
      wrongCard = true;
    else
      still.insert(r);
  }
  resident.readers = std::move(still);
  return wrongCard;
}

CardService::CardService(std::chrono::milliseconds passWait)
    : passWait_(passWait), thread_([this] { run(); }) {}

CardService::~CardService() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    if (blockedOn_ != nullptr) blockedOn_->cancel();
  }
  work_.notify_all();
  changed_.notify_all();
  thread_.join();
}

CardResult<EidData> CardService::readEid(std::chrono::milliseconds allowed) {
  auto files = readFiles(kRecordFiles, allowed);
  if (!files) return Unexpected<CardFailure>{std::move(files).error()};
  return buildEid(parseTLV((*files)[EidFile::identity]), parseTLV((*files)[EidFile::address]));
}

CardResult<EidFiles> CardService::readFiles(EidFileSet files, std::chrono::milliseconds allowed) {
  auto waiter = std::make_shared<Waiter>();
  waiter->files = files;
  waiter->arrival = Clock::now();
  // A negative time allowed acts as zero; an absurdly long one is cut.
  waiter->deadline = waiter->arrival +
                     std::clamp<std::chrono::milliseconds>(
                         allowed, std::chrono::milliseconds::zero(), std::chrono::hours(24 * 365));
  std::unique_lock lock(mutex_);
  waiters_.push_back(waiter);
  work_.notify_all();
  const auto limit = waiter->deadline + kReadGrace;
  for (;;) {
    // A watch wait gives way to the read at once. A cancel that comes just
    // before the wait begins is lost: it is sent again until the card
    // thread has left the wait.
    if (blockedOn_ != nullptr) blockedOn_->cancel();
    const auto until = blockedOn_ != nullptr ? std::min(limit, Clock::now() + kCancelAgain) : limit;
    if (done_.wait_until(lock, until, [&] { return waiter->outcome.has_value(); })) break;
    if (Clock::now() >= limit) break;
  }
  waiters_.erase(std::find(waiters_.begin(), waiters_.end(), waiter));
  if (waiter->outcome) return std::move(*waiter->outcome);
  waiter->abandoned = true;
  if (reading_) {
    // One line per read, however many requests gave up on it.
    if (stallLogged_ != readNumber_) {
      stallLogged_ = readNumber_;
      logReadFailure(readingReader_, "no answer within the deadline");
    }
    return cardFailure(kErrorReadFailed, "no answer within the deadline");
  }
  return cardFailure(kErrorNoCard, "no pass within the deadline");
}

bool CardService::requestsPending() const {
  // A request that has its outcome leaves the list only once its thread
  // wakes: it no longer counts.
  return std::any_of(waiters_.begin(), waiters_.end(),
                     [](const auto& w) { return !w->outcome && !w->abandoned; });
}

void CardService::run() {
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
      serveWaiters();
    } else {
      watchReaders();
    }
    const std::lock_guard lock(mutex_);
    live_ = false;
  }
}

// The readers as the session saw them last.
void CardService::publish(const Session& session) {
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
  {
    const std::lock_guard lock(mutex_);
    const bool same =
        readers.ok() == published_.ok() &&
        (readers ? *readers == *published_ : readers.error().text == published_.error().text);
    if (!same) {
      published_ = std::move(readers);
      ++version_;
    }
    live_ = true;
    snapshotsServed_ = snapshotsAsked_;
  }
  changed_.notify_all();
}

bool CardService::watchGoesOn() {
  const std::lock_guard lock(mutex_);
  return !stopping_ && !requestsPending() && watchers_ > 0;
}

void CardService::idleUntil(Clock::time_point until) {
  std::unique_lock lock(mutex_);
  work_.wait_until(lock, until, [&] { return stopping_ || requestsPending() || watchers_ == 0; });
}

void CardService::watchReaders() {
  Session session;
  if (auto failed = session.establish()) {
    publish(fail(std::string(kErrorNoPcsc)));
    if (watchGoesOn()) idleUntil(Clock::now() + kWatchSlice);
    return;
  }
  const bool pnp = pnpNotificationWorks();
  pcsc::ReaderState pnpState;
  pnpState.name = kPnpNotificationReader;
  for (;;) {
    // Listed again after every change and at least once a slice: readers
    // attached where PC/SC does not report them are found so.
    auto names = session.list();
    if (!names) {
      publish(fail(std::string(kErrorNoPcsc)));
      if (watchGoesOn()) idleUntil(Clock::now() + kWatchSlice);
      return;
    }
    session.look(*names);
    publish(session);
    std::vector<pcsc::ReaderState> states = session.readers;
    if (pnp) states.push_back(pnpState);
    {
      const std::lock_guard lock(mutex_);
      if (stopping_ || requestsPending() || watchers_ == 0) return;
      if (!states.empty()) blockedOn_ = &*session.context;
    }
    if (states.empty()) {
      idleUntil(Clock::now() + kWatchSlice);
      continue;
    }
    const auto changed = session.context->waitForChange(states, kWatchSlice);
    {
      const std::lock_guard lock(mutex_);
      blockedOn_ = nullptr;
    }
    if (changed && *changed) {
      for (auto& r : states) r.known = r.seen;
      if (pnp) {
        pnpState = states.back();
        states.pop_back();
      }
      session.readers = std::move(states);
    } else if (!changed && changed.error() != pcsc::Result::cancelled &&
               !serviceGone(changed.error())) {
      // A reader went away during the wait, among others: list again.
      idleUntil(Clock::now() + std::chrono::milliseconds(20));
    }
  }
}

ReaderList CardService::snapshot() {
  std::unique_lock lock(mutex_);
  if (live_) return published_;
  const std::uint64_t asked = ++snapshotsAsked_;
  work_.notify_all();
  changed_.wait_until(lock, Clock::now() + kSnapshotWait,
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
    }
    cards_.work_.notify_all();
  }
  ~Watch() override {
    {
      const std::lock_guard lock(cards_.mutex_);
      --cards_.watchers_;
    }
    cards_.work_.notify_all();
  }

  std::optional<ReaderList> next(Clock::time_point until) override {
    std::unique_lock lock(cards_.mutex_);
    const auto fresh = [&] { return cards_.live_ && (!handed_ || cards_.version_ != version_); };
    cards_.changed_.wait_until(lock, until, [&] { return cards_.stopping_ || fresh(); });
    if (!fresh()) return std::nullopt;
    handed_ = true;
    version_ = cards_.version_;
    return cards_.published_;
  }

 private:
  CardService& cards_;
  bool handed_ = false;
  std::uint64_t version_ = 0;
};

std::unique_ptr<ReaderWatch> CardService::watch() { return std::make_unique<Watch>(*this); }

bool CardService::someoneWaits(Clock::time_point since) {
  const std::lock_guard lock(mutex_);
  if (stopping_) return false;
  return std::any_of(waiters_.begin(), waiters_.end(), [&](const auto& w) {
    return !w->abandoned && !w->outcome && w->arrival <= since;
  });
}

EidFileSet CardService::filesWanted(Clock::time_point since) {
  const std::lock_guard lock(mutex_);
  EidFileSet wanted;
  if (stopping_) return wanted;
  for (const auto& w : waiters_) {
    if (!w->abandoned && !w->outcome && w->arrival <= since) wanted = wanted | w->files;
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

void CardService::failAll(std::string_view text, const std::string& detail) {
  {
    const std::lock_guard lock(mutex_);
    for (const auto& w : waiters_) {
      if (!w->outcome) w->outcome = cardFailure(text, detail);
    }
  }
  done_.notify_all();
}

void CardService::deliver(const PassOutcome& outcome, Clock::time_point passStart) {
  std::optional<std::string> failedLine;  // one line however many requests it fails
  {
    const std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    for (const auto& w : waiters_) {
      if (w->outcome || w->abandoned || w->arrival > passStart) continue;
      switch (outcome.kind) {
        case PassOutcome::read:
          if (outcome.files->files.covers(w->files))
            w->outcome = outcome.files->forRequest(w->files);
          break;
        case PassOutcome::noPcsc:
          w->outcome = cardFailure(kErrorNoPcsc, outcome.detail);
          break;
        case PassOutcome::nobodyWaits:
          break;
        case PassOutcome::noEid: {
          const bool firstPass = !w->resident.sawPass;
          const bool wrongCard = wrongCardPutIn(w->resident, outcome.notEid, outcome.readerCount);
          if (firstPass) {
            w->residentReader = outcome.detailReader;
            w->residentDetail = outcome.detail;
          }
          if (wrongCard) {
            w->outcome = cardFailure(kErrorReadFailed, outcome.detail);
            failedLine = outcome.detailReader + ") : " + outcome.detail;
          } else if (now > w->deadline) {
            if (w->resident.readers.empty()) {
              w->outcome = cardFailure(kErrorNoCard, "no card within the deadline");
            } else {
              w->outcome = cardFailure(kErrorReadFailed, w->residentDetail);
              failedLine = w->residentReader + ") : " + w->residentDetail;
            }
          }
          break;
        }
      }
    }
  }
  done_.notify_all();
  if (failedLine) logLine("[ordivex] lecture de la carte impossible (" + *failedLine);
}

void CardService::sleepUntil(Clock::time_point until) {
  std::unique_lock lock(mutex_);
  work_.wait_until(lock, until, [&] { return stopping_; });
}

void CardService::serveWaiters() {
  Session session;
  if (auto failed = session.establish()) {
    publish(fail(std::string(kErrorNoPcsc)));
    failAll(kErrorNoPcsc, nameOf(*failed));
    return;
  }
  for (;;) {
    const Clock::time_point passStart = Clock::now();
    if (!someoneWaits(passStart)) return;

    // One pass: the first reader whose card is an eID is read; readers with
    // another card are passed over.
    PassOutcome outcome;
    auto names = session.list();
    if (!names) {
      outcome.kind = PassOutcome::noPcsc;
      outcome.detail = nameOf(names.error());
    } else {
      session.look(*names);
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
          outcome.kind = PassOutcome::nobodyWaits;
          break;
        }
        // From the connection on (pcsc-lite holds it while another program
        // has a transaction), a card is there and is being read.
        setReading(&reader);
        auto card = pcsc::Card::connect(*session.context, reader);
        if (!card) {
          setReading(nullptr);
          continue;
        }
        bool notAnEid = false;
        auto read = readConnectedCard(*card, wanted, notAnEid);
        setReading(nullptr);
        const CardFailure* failed = read.firstFailure(wanted);
        if (notAnEid) {
          session.notEid[reader] = {state != nullptr ? cardKey(*state) : "", failed->detail};
          outcome.notEid.insert(reader);
          outcome.detail = failed->detail;
          outcome.detailReader = reader;
          continue;
        }
        if (failed != nullptr) logReadFailure(reader, failed->detail);
        outcome.kind = PassOutcome::read;
        outcome.files = std::move(read);
        break;
      }
      if (outcome.kind == PassOutcome::noEid && !outcome.notEid.empty() && outcome.detail.empty()) {
        const auto& v = session.notEid[*outcome.notEid.begin()];
        outcome.detail = v.detail;
        outcome.detailReader = *outcome.notEid.begin();
      }
    }
    deliver(outcome, passStart);
    if (outcome.kind == PassOutcome::noPcsc) {
      publish(fail(std::string(kErrorNoPcsc)));
      logLine("[ordivex] PC/SC indisponible : " + outcome.detail);
      failAll(kErrorNoPcsc, outcome.detail);
      return;
    }
    if (!someoneWaits(Clock::now())) return;
    // Requests that came during a read get the next one at once.
    if (outcome.kind == PassOutcome::read) continue;

    // The wait between passes ends at once when a card goes in or out, and
    // never later than the rest of the pass wait or the earliest deadline.
    // New readers are found by the next pass's listing.
    const auto until = std::min(passStart + passWait_, earliestDeadline());
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) continue;
    if (session.readers.empty()) {
      sleepUntil(until);
      continue;
    }
    auto changed = session.context->waitForChange(session.readers, left);
    if (changed && *changed) {
      for (auto& r : session.readers) r.known = r.seen;
      publish(session);
    } else if (!changed && serviceGone(changed.error())) {
      // The smart-card service stopped or restarted: a new context at once.
      if (auto failed = session.establish()) {
        logLine("[ordivex] PC/SC indisponible : " + nameOf(*failed));
        publish(fail(std::string(kErrorNoPcsc)));
        failAll(kErrorNoPcsc, nameOf(*failed));
        return;
      }
    } else if (!changed) {
      sleepUntil(until);  // a reader went away, among others: list again after the wait
    }
  }
}

}  // namespace ordivex
