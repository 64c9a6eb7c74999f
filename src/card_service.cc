#include "card_service.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "eid_decode.h"
#include "log.h"
#include "pcsc.h"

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

// Reads both files of a connected card inside one transaction and decodes
// them. A card whose identity SELECT is answered other than 9000 is not an
// eID: `notAnEid` is set and the read fails. When the card was reset
// (another program, the system waking), it is reconnected once and both
// files are read again from the start.
CardResult<EidData> readConnectedCard(pcsc::Card& card, bool& notAnEid) {
  notAnEid = false;
  for (bool reconnected = false;; reconnected = true) {
    CardResult<std::string> identity = std::string(), address = std::string();
    pcsc::Result lost = pcsc::Result::ok;
    {
      // Held over both files, so that no other connection selects a file
      // between our SELECT and READ BINARY commands.
      const auto transaction = pcsc::Transaction::begin(card);
      if (!transaction) {
        if (!reconnected && wantsReconnect(transaction.error()) && card.reconnect()) continue;
        return cardFailure(kErrorReadFailed, nameOf(transaction.error()));
      }
      PcscChannel channel(card);
      identity = readCardFile(channel, kIdentityFile);
      address = readCardFile(channel, kAddressFile);  // read even when the first failed
      lost = channel.failure();
    }
    if (!reconnected && wantsReconnect(lost) && card.reconnect()) continue;
    if (!identity) {
      notAnEid = identity.error().text == kErrorSelectFailed;
      return cardFailure(kErrorReadFailed, identity.error().detail);
    }
    if (!address) return cardFailure(kErrorReadFailed, address.error().detail);
    return buildEid(parseTLV(*identity), parseTLV(*address));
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
  std::optional<CardResult<EidData>> outcome;
  // Readers holding a card that is not an eID since the first pass, and
  // what the log says of it.
  ResidentCards resident;
  std::string residentReader;
  std::string residentDetail;
};

struct CardService::PassOutcome {
  enum Kind { read, noEid, noPcsc, nobodyWaits } kind = noEid;
  std::optional<CardResult<EidData>> eid;  // read
  std::string detail;                      // noPcsc; noEid: the last card that is not an eID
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
  }
  work_.notify_all();
  thread_.join();
}

CardResult<EidData> CardService::readEid(std::chrono::milliseconds allowed) {
  auto waiter = std::make_shared<Waiter>();
  waiter->arrival = Clock::now();
  // A negative time allowed acts as zero; an absurdly long one is cut.
  waiter->deadline = waiter->arrival +
                     std::clamp<std::chrono::milliseconds>(
                         allowed, std::chrono::milliseconds::zero(), std::chrono::hours(24 * 365));
  std::unique_lock lock(mutex_);
  waiters_.push_back(waiter);
  work_.notify_all();
  done_.wait_until(lock, waiter->deadline + kReadGrace,
                   [&] { return waiter->outcome.has_value(); });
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

void CardService::run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [&] { return stopping_ || !waiters_.empty(); });
      if (stopping_) return;
    }
    serveWaiters();
  }
}

bool CardService::someoneWaits(Clock::time_point since) {
  const std::lock_guard lock(mutex_);
  if (stopping_) return false;
  return std::any_of(waiters_.begin(), waiters_.end(), [&](const auto& w) {
    return !w->abandoned && !w->outcome && w->arrival <= since;
  });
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
          w->outcome = *outcome.eid;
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
        if (!someoneWaits(passStart)) {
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
        auto eid = readConnectedCard(*card, notAnEid);
        setReading(nullptr);
        if (notAnEid) {
          session.notEid[reader] = {state != nullptr ? cardKey(*state) : "", eid.error().detail};
          outcome.notEid.insert(reader);
          outcome.detail = eid.error().detail;
          outcome.detailReader = reader;
          continue;
        }
        if (!eid) logReadFailure(reader, eid.error().detail);
        outcome.kind = PassOutcome::read;
        outcome.eid = std::move(eid);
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
    } else if (!changed && serviceGone(changed.error())) {
      // The smart-card service stopped or restarted: a new context at once.
      if (auto failed = session.establish()) {
        logLine("[ordivex] PC/SC indisponible : " + nameOf(*failed));
        failAll(kErrorNoPcsc, nameOf(*failed));
        return;
      }
    } else if (!changed) {
      sleepUntil(until);  // a reader went away, among others: list again after the wait
    }
  }
}

}  // namespace ordivex
