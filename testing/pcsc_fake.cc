/*
 * Simulates the PC/SC service in memory: readers, cards, contexts and connections, with no thread
 * of its own. Readers and cards come and go at once or after a delay; delayed changes sit in
 * steps_, sorted by time, and take effect when a call runs applyDue, for which a sleeping call
 * wakes in time. A client calls establish, then works through Context and Connection, which hand
 * their shared ContextState to FakePcsc's methods. One mutex_ guards the state, and changed_ wakes
 * the sleeping calls, which then look at everything again.
 */
#include "testing/pcsc_fake.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "card/pnp_notification.h"

namespace ordivex::testing {

namespace {

using pcsc::Result;

// Upper case matters: the result is compared with the keys of a card's answers and delays, so a
// key written as "00a4" would not match.
std::string hexOf(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string bytesOf(const std::string& hex) {
  std::string out;
  // Takes two digits at a time, so "9000" gives the bytes 90 00; a lone last digit is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

std::string statusWord(unsigned sw) {
  return {static_cast<char>(sw >> 8), static_cast<char>(sw & 0xFF)};
}

// Each entry becomes one tag byte, one length byte and the value: {2, "1000"} gives 02 04 31 30 30
// 30. With a single length byte, a value must stay within 255 bytes.
std::string tlvOf(std::initializer_list<std::pair<int, std::string_view>> entries) {
  std::string file;
  for (const auto& [tag, value] : entries) {
    file += static_cast<char>(tag);
    file += static_cast<char>(value.size());
    file += value;
  }
  return file;
}

}  // namespace

std::string eidAtr() {
  return std::string("\x3B\x98\x13\x40\x0A\xA5\x03\x01\x01\x01\xAD\x13\x11", 13);
}

std::string eidPath(std::uint16_t fileId) {
  // The explicit length 4 keeps the 00 byte, at which a plain C string would end. File 0x4031
  // gives 3F 00 DF 01 40 31.
  return std::string("\x3F\x00\xDF\x01", 4) + static_cast<char>(fileId >> 8) +
         static_cast<char>(fileId & 0xFF);
}

// The 06 that ends the header is the length of the path, four fixed bytes and two of the file id.
// For 0x4031 the result is 00A4080C063F00DF014031, in the form that commands() logs and that
// delays and answers use as keys.
std::string selectHexOf(std::uint16_t fileId) { return "00A4080C06" + hexOf(eidPath(fileId)); }

FakeCard fakeEid() {
  FakeCard card;
  card.atr = eidAtr();
  card.files[eidPath(0x4031)] =
      tlvOf({{1, "591234567890"}, {6, "85072312351"}, {7, "Peeters"}, {8, "Jan"}, {13, "M"}});
  card.files[eidPath(0x4033)] = tlvOf({{1, "Grote Markt 1"}, {2, "1000"}, {3, "Brussel"}});
  return card;
}

// Has another ATR than fakeEid and no files, so a SELECT is answered 6A82 unless the test adds a
// file or a canned answer.
FakeCard fakeOtherCard() {
  FakeCard card;
  card.atr = std::string("\x3B\x8F\x80\x01\x80\x4F\x0C\xA0", 8);
  return card;
}

// A context and a connection hold the fake; it outlives them.
class FakePcsc::Context final : public pcsc::ApiContext {
 public:
  // The state is shared with the fake's contexts_ list and with the connections made from this
  // context, so once the fake marks it dead, their calls fail too.
  Context(FakePcsc& fake, std::shared_ptr<ContextState> state)
      : fake_(fake), state_(std::move(state)) {}

  Expected<std::vector<std::string>, Result> listReaders() override {
    const std::lock_guard lock(fake_.mutex_);
    return fake_.listReaders(*state_);
  }
  Expected<bool, Result> waitForChange(std::vector<pcsc::ReaderState>& readers,
                                       std::chrono::milliseconds timeout) override {
    const std::lock_guard lock(fake_.mutex_);
    return fake_.waitForChange(*state_, readers, timeout);
  }
  // Takes no lock here, unlike the calls above: FakePcsc::cancel locks mutex_ itself, and a lock
  // here would take it twice on one thread.
  void cancel() override { fake_.cancel(*state_); }
  Expected<std::unique_ptr<pcsc::ApiCard>, Result> connect(const std::string& name) override;

 private:
  FakePcsc& fake_;
  std::shared_ptr<ContextState> state_;
};

class FakePcsc::Connection final : public pcsc::ApiCard {
 public:
  // cardId names one insertion, not the reader. If the card is taken out and another put in, the
  // slot's id differs and this connection's calls fail with removedCard.
  Connection(FakePcsc& fake, std::shared_ptr<ContextState> state, std::string readerName,
             int cardId)
      : fake_(fake), state_(std::move(state)), reader_(std::move(readerName)), cardId_(cardId) {}

  Expected<std::string, Result> transmit(std::string_view command) override {
    const std::lock_guard lock(fake_.mutex_);
    return fake_.transmit(*state_, reader_, cardId_, command);
  }
  Expected<void, Result> reconnect() override {
    const std::lock_guard lock(fake_.mutex_);
    fake_.applyDue();
    if (auto r = fake_.injected(Call::reconnect)) return pcsc::failure(*r);
    if (auto gone = fake_.cardGone(*state_, reader_, cardId_)) return pcsc::failure(*gone);
    // Reader and slot both exist here, since cardGone has just checked them under the same lock.
    Slot& slot = *fake_.reader(reader_)->slot;
    // Each reconnect clears one pending reset. A card inserted with resets = 2 refuses
    // transactions and commands with its resetAnswer until the second reconnect.
    if (slot.resetsLeft > 0) --slot.resetsLeft;
    return {};
  }
  Expected<void, Result> beginTransaction() override {
    const std::lock_guard lock(fake_.mutex_);
    fake_.applyDue();
    if (auto r = fake_.injected(Call::beginTransaction)) return pcsc::failure(*r);
    if (auto gone = fake_.cardGone(*state_, reader_, cardId_)) return pcsc::failure(*gone);
    const Slot& slot = *fake_.reader(reader_)->slot;
    if (slot.resetsLeft > 0) return pcsc::failure(slot.card.resetAnswer);
    return {};
  }
  // beginTransaction records nothing, so there is nothing to undo: transactions here do not keep
  // other connections out.
  void endTransaction() override {}
  Expected<std::string, Result> control(DWORD code, std::string_view input) override {
    const std::lock_guard lock(fake_.mutex_);
    return fake_.control(*state_, reader_, cardId_, code, input);
  }

 private:
  FakePcsc& fake_;
  std::shared_ptr<ContextState> state_;
  std::string reader_;
  int cardId_;
};

Expected<std::unique_ptr<pcsc::ApiCard>, Result> FakePcsc::Context::connect(
    const std::string& name) {
  const std::lock_guard lock(fake_.mutex_);
  fake_.applyDue();
  if (auto r = fake_.injected(Call::connect)) return pcsc::failure(*r);
  if (state_->dead) return pcsc::failure(*state_->dead);
  Reader* r = fake_.reader(name);
  // The order decides the failure: an absent reader gives unknownReader, a reader without a card
  // noSmartcard.
  if (r == nullptr) return pcsc::failure(Result::unknownReader);
  if (!r->slot) return pcsc::failure(Result::noSmartcard);
  return std::unique_ptr<pcsc::ApiCard>(
      std::make_unique<Connection>(fake_, state_, name, r->slot->id));
}

FakePcsc::FakePcsc() = default;
FakePcsc::~FakePcsc() { close(); }

void FakePcsc::schedule(Ms at, std::function<void()> apply) {
  {
    const std::lock_guard lock(mutex_);
    if (at <= Ms(0)) {
      // Changes that are already due go first, so that an immediate change does not overtake one
      // scheduled for an earlier time.
      applyDue();
      // Runs with mutex_ held, as do the steps run by applyDue, so a step may use the private
      // helpers but must not call a method that locks.
      apply();
    } else {
      steps_.push_back({Clock::now() + at, std::move(apply)});
      // The sort lets applyDue and nextStep look at the front only; being stable, it keeps steps
      // of the same instant in the order they were scheduled.
      std::stable_sort(steps_.begin(), steps_.end(),
                       [](const Step& a, const Step& b) { return a.at < b.at; });
    }
  }
  changed_.notify_all();
}

// The caller holds mutex_. Calls into the fake run this before they look at readers or cards,
// since no timer applies the steps.
void FakePcsc::applyDue() {
  const auto now = Clock::now();
  std::size_t done = 0;
  while (done < steps_.size() && steps_[done].at <= now) steps_[done++].apply();
  if (done > 0) {
    steps_.erase(steps_.begin(), steps_.begin() + static_cast<std::ptrdiff_t>(done));
    // Other sleeping calls must see the change too, not only the one that happened to apply it.
    changed_.notify_all();
  }
}

FakePcsc::Clock::time_point FakePcsc::nextStep() const {
  // With no step left this is the latest time there is, so std::min in the waits picks their own
  // deadline.
  return steps_.empty() ? Clock::time_point::max() : steps_.front().at;
}

void FakePcsc::attachReader(const std::string& name, Ms at) {
  schedule(at, [this, name] {
    // A second attach under the same name changes nothing: the reader keeps its card, and no
    // reader change is counted.
    if (reader(name) != nullptr) return;
    Reader r;
    r.name = name;
    readers_.push_back(std::move(r));
    ++readerChanges_;
  });
}

void FakePcsc::attachPinPadReader(const std::string& name, std::vector<PadEntry> entries, Ms at) {
  schedule(at, [this, name, entries = std::move(entries)] {
    if (reader(name) != nullptr) return;
    Reader r;
    r.name = name;
    r.pinPad = true;
    // The entries are used up from the front, one for each PIN entry on the pad; once they run
    // out, control answers as if nothing had been typed.
    r.pad.assign(entries.begin(), entries.end());
    readers_.push_back(std::move(r));
    ++readerChanges_;
  });
}

void FakePcsc::detachReader(const std::string& name, Ms at) {
  schedule(at, [this, name] {
    const auto it = std::find_if(readers_.begin(), readers_.end(),
                                 [&](const Reader& r) { return r.name == name; });
    if (it == readers_.end()) return;
    // The card in the reader goes with it, and connections to it then fail with readerUnavailable.
    readers_.erase(it);
    ++readerChanges_;
    // Windows' service stops with its last reader: its contexts are gone.
    if (serviceOnlyWithReaders_ && readers_.empty()) failContexts(Result::serviceStopped);
  });
}

void FakePcsc::insertCard(const std::string& name, FakeCard card, Ms at) {
  schedule(at, [this, name, card = std::move(card)] {
    Reader* r = reader(name);
    if (r == nullptr) return;
    Slot slot;
    slot.card = card;
    // A fresh id for each insertion, even of an equal card: older connections no longer match, and
    // the new card starts with no file selected.
    slot.id = nextCardId_++;
    slot.resetsLeft = card.resets;
    r->slot = std::move(slot);
    ++r->events;
  });
}

void FakePcsc::removeCard(const std::string& name, Ms at) {
  schedule(at, [this, name] {
    Reader* r = reader(name);
    if (r == nullptr || !r->slot) return;
    r->slot.reset();
    // The count is part of the reader's state, so a card removed and put back between two waits
    // still shows as a change.
    ++r->events;
  });
}

void FakePcsc::stopService(Ms at) {
  schedule(at, [this] {
    serviceUp_ = false;
    failContexts(Result::noService);
  });
}

void FakePcsc::startService(Ms at) {
  // Only new contexts profit: those that failed when the service stopped stay dead, and the client
  // must establish again.
  schedule(at, [this] { serviceUp_ = true; });
}

void FakePcsc::breakContexts(Result result, Ms at) {
  schedule(at, [this, result] { failContexts(result); });
}

void FakePcsc::failContexts(Result result) {
  for (auto& c : contexts_) {
    // The first failure stays. A context ended by serviceStopped keeps reporting that, even if the
    // service is stopped later.
    if (!c->dead) c->dead = result;
  }
}

void FakePcsc::failNext(Call call, Result result, int times) {
  const std::lock_guard lock(mutex_);
  // Queued by kind of call and used up in order: times = 3 fails the next three calls of that
  // kind. Nothing is woken, so a wait already asleep takes its failure at its next wake.
  for (int i = 0; i < times; ++i) failures_[call].push_back(result);
}

void FakePcsc::setReportsReaderChanges(bool reports) {
  const std::lock_guard lock(mutex_);
  reportsReaderChanges_ = reports;
}

void FakePcsc::setServiceOnlyWithReaders(bool only) {
  const std::lock_guard lock(mutex_);
  serviceOnlyWithReaders_ = only;
}

bool FakePcsc::noServiceMeansNoReader() const {
  const std::lock_guard lock(mutex_);
  return serviceOnlyWithReaders_;
}

bool FakePcsc::reportsReaderChanges() const {
  const std::lock_guard lock(mutex_);
  return reportsReaderChanges_;
}

void FakePcsc::holdCancels(bool hold) {
  {
    const std::lock_guard lock(mutex_);
    holdCancels_ = hold;
  }
  // Cancels held back sleep on changed_ and would not notice the release without this.
  changed_.notify_all();
}

int FakePcsc::cancelsHeld() const {
  const std::lock_guard lock(mutex_);
  return cancelsHeld_;
}

// Ends what still sleeps: waits and commands under way fail with noService, and held cancels go
// on. Later calls to establish fail as well.
void FakePcsc::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    holdCancels_ = false;
  }
  changed_.notify_all();
}

std::vector<std::string> FakePcsc::commands(const std::string& name) const {
  const std::lock_guard lock(mutex_);
  const auto it = log_.find(name);
  return it == log_.end() ? std::vector<std::string>() : it->second;
}

int FakePcsc::contextsEstablished() const {
  const std::lock_guard lock(mutex_);
  return established_;
}

int FakePcsc::waitsAsleep() const {
  const std::lock_guard lock(mutex_);
  // The count goes up under mutex_, which the wait gives up only by going to sleep. A caller that
  // reads 1 here thus knows that the wait has gone past its checks.
  return waitsAsleep_;
}

int FakePcsc::calls(Call call) const {
  const std::lock_guard lock(mutex_);
  const auto it = calls_.find(call);
  return it == calls_.end() ? 0 : it->second;
}

int FakePcsc::cancels() const {
  const std::lock_guard lock(mutex_);
  return cancels_;
}

std::optional<Result> FakePcsc::injected(Call call, bool counted) {
  // Counted before the outcome is known, so calls that fail are included.
  if (counted) ++calls_[call];
  auto& queue = failures_[call];
  if (queue.empty()) return std::nullopt;
  const Result r = queue.front();
  queue.pop_front();
  return r;
}

FakePcsc::Reader* FakePcsc::reader(const std::string& name) {
  for (auto& r : readers_) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

const FakePcsc::Reader* FakePcsc::reader(const std::string& name) const {
  for (const auto& r : readers_) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

Expected<std::unique_ptr<pcsc::ApiContext>, Result> FakePcsc::establish() {
  const std::lock_guard lock(mutex_);
  // Due changes come first, so a reader whose time has come already counts in the checks below.
  applyDue();
  if (auto r = injected(Call::establish)) return pcsc::failure(*r);
  if (!serviceUp_ || closed_) return pcsc::failure(Result::noService);
  if (serviceOnlyWithReaders_ && readers_.empty()) return pcsc::failure(Result::noService);
  ++established_;
  contexts_.push_back(std::make_shared<ContextState>());
  // Context and contexts_ hold the same state object, through which failContexts reaches the
  // context.
  return std::unique_ptr<pcsc::ApiContext>(std::make_unique<Context>(*this, contexts_.back()));
}

Expected<std::vector<std::string>, Result> FakePcsc::listReaders(ContextState& c) {
  applyDue();
  if (auto r = injected(Call::listReaders)) return pcsc::failure(*r);
  if (c.dead) return pcsc::failure(*c.dead);
  // No reader is a failure, not an empty list.
  if (readers_.empty()) return pcsc::failure(Result::noReaders);
  std::vector<std::string> names;
  for (const auto& r : readers_) names.push_back(r.name);
  return names;
}

DWORD FakePcsc::stateOf(const std::string& name, std::string& atr) const {
  atr.clear();
  // This name stands for no reader: its state changes whenever one is attached or detached, which
  // lets a client wait for new readers.
  if (name == kPnpNotificationReader) {
    // With reporting off the state stays 0, so a wait that knows 0 for this name does not end when
    // a reader comes or goes.
    return reportsReaderChanges_ ? static_cast<DWORD>(readerChanges_) << 16 : 0;
  }
  const Reader* r = reader(name);
  if (r == nullptr) return SCARD_STATE_UNKNOWN;
  if (r->slot) atr = r->slot->card.atr;
  // The events count fills the high 16 bits and the card's presence the low ones. A first
  // insertion gives 0x00010020 (present), its removal 0x00020010 (empty).
  return (static_cast<DWORD>(r->events) << 16) |
         (r->slot ? SCARD_STATE_PRESENT : SCARD_STATE_EMPTY);
}

Expected<bool, Result> FakePcsc::waitForChange(ContextState& c,
                                               std::vector<pcsc::ReaderState>& readers,
                                               Ms timeout) {
  // Takes over the lock that Context::waitForChange already holds, because wait_until has to
  // release it while asleep. Every way out of the loop must pass lock.release() below, which hands
  // the still locked mutex back to the caller's guard; otherwise it would be unlocked twice.
  std::unique_lock lock(mutex_, std::adopt_lock);
  const auto end = timeout == pcsc::kNoTimeout ? Clock::time_point::max()
                                               : Clock::now() + std::max(timeout, Ms(0));
  c.waiting = true;
  // A cancel counts only for the wait it finds running, so nothing is carried over from before.
  c.cancelled = false;
  Expected<bool, Result> outcome = false;
  for (bool first = true;; first = false) {
    applyDue();
    // Counted on the first pass only: a wait that wakes five times is still one call. A failure
    // queued meanwhile is taken on any pass.
    if (auto r = injected(Call::waitForChange, first)) {
      outcome = pcsc::failure(*r);
      break;
    }
    if (c.dead || closed_) {
      outcome = pcsc::failure(c.dead ? *c.dead : Result::noService);
      break;
    }
    bool differs = false;
    for (const auto& r : readers) {
      std::string atr;
      // The whole state is compared, events count included. A reader whose known state is 0
      // therefore differs at once, which gives a client the current state without a wait.
      if (stateOf(r.name, atr) != r.known) differs = true;
    }
    if (differs) {
      // Fills in every reader, not just the changed ones, so that the caller gets one consistent
      // picture taken under the lock.
      for (auto& r : readers) r.seen = stateOf(r.name, r.atr);
      outcome = true;
      break;
    }
    // Looked at after the changes: when a change and a cancel meet, the wait reports the change.
    if (c.cancelled) {
      outcome = pcsc::failure(Result::cancelled);
      break;
    }
    const auto now = Clock::now();
    // Time is up and outcome still holds false: a timeout is a result, not a failure. A zero or
    // negative timeout ends here on the first pass, having checked the state once.
    if (now >= end) break;
    ++waitsAsleep_;
    // Sleeps until its deadline or the next step, whichever is earlier, so a scheduled change
    // needs no other thread to bring it about.
    changed_.wait_until(lock, std::min(end, nextStep()));
    --waitsAsleep_;
  }
  c.waiting = false;
  c.cancelled = false;
  lock.release();
  return outcome;
}

void FakePcsc::cancel(ContextState& c) {
  std::unique_lock lock(mutex_);
  ++cancels_;
  // Without a hold the wait below returns without giving up the mutex, so cancelsHeld() shows only
  // cancels that are really held back.
  ++cancelsHeld_;
  changed_.wait(lock, [&] { return !holdCancels_; });
  --cancelsHeld_;
  if (c.waiting) c.cancelled = true;  // else lost, as pcsc-lite's
  lock.unlock();
  changed_.notify_all();
}

std::optional<Result> FakePcsc::cardGone(ContextState& c, const std::string& readerName,
                                         int cardId) {
  // The order sets which failure wins: a dead context hides a closed fake, which hides a missing
  // reader, which hides a missing card.
  if (c.dead) return *c.dead;
  if (closed_) return Result::noService;
  const Reader* r = reader(readerName);
  if (r == nullptr) return Result::readerUnavailable;
  if (!r->slot || r->slot->id != cardId) return Result::removedCard;
  return std::nullopt;
}

Expected<std::string, Result> FakePcsc::transmit(ContextState& c, const std::string& readerName,
                                                 int cardId, std::string_view command) {
  // Adopts the lock held by the calling Connection method, so that the wait below can release it.
  // Returns go through done, which gives the locked mutex back; a plain return would unlock it
  // here and again in the caller.
  std::unique_lock lock(mutex_, std::adopt_lock);
  const auto done = [&](Expected<std::string, Result> r) {
    lock.release();
    return r;
  };
  applyDue();
  if (auto r = injected(Call::transmit)) return done(pcsc::failure(*r));
  if (auto gone = cardGone(c, readerName, cardId)) return done(pcsc::failure(*gone));
  Reader* r = reader(readerName);
  Slot& slot = *r->slot;
  if (slot.resetsLeft > 0) return done(pcsc::failure(slot.card.resetAnswer));
  // Counts this card's commands from 1 since its insertion; those refused above for a pending
  // reset are left out. With removeAt = 3 the third command takes the card out, and with removeAt
  // = 0 no command does.
  const int n = ++slot.commands;
  const std::string hex = hexOf(command);
  auto& log = log_[readerName];
  if (n == slot.card.removeAt) {
    log.push_back(hex + " removed");
    r->slot.reset();
    ++r->events;
    changed_.notify_all();
    return done(pcsc::failure(Result::removedCard));
  }
  // From this command on the card does not answer, with 0 meaning that it does. Such a command
  // ends only when the card, reader or context goes or the fake is closed; cancel does not reach
  // it.
  const bool silent = slot.card.silentFrom > 0 && n >= slot.card.silentFrom;
  if (silent) {
    log.push_back(hex + " silent");
  } else {
    log.push_back(hex);
  }
  // A delay set for exactly this command replaces the card's general one.
  const auto delayIt = slot.card.delays.find(hex);
  const auto until = silent ? Clock::time_point::max()
                            : Clock::now() + (delayIt != slot.card.delays.end() ? delayIt->second
                                                                                : slot.card.delay);
  // The command is under way until its answer, the card's departure or the
  // reader's.
  while (Clock::now() < until) {
    if (auto gone = cardGone(c, readerName, cardId)) return done(pcsc::failure(*gone));
    changed_.wait_until(lock, std::min(until, nextStep()));
    applyDue();
  }
  // Checked once more, because the last wake may have applied a removal just as the delay ran out,
  // and a command without delay skips the loop.
  if (auto gone = cardGone(c, readerName, cardId)) return done(pcsc::failure(*gone));
  // Looked up again rather than through r or slot: while the lock was released, readers may have
  // been added or erased, which moves them in memory.
  return done(answer(reader(readerName)->slot.value(), std::string(command)));
}

namespace {

std::string featureTlv(unsigned char tag, DWORD code) {
  std::string out{static_cast<char>(tag), 4};
  // Highest byte first: the code 0x00010203 is written 00 01 02 03.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(code >> shift));
  return out;
}

std::uint32_t little(std::string_view bytes) {
  std::uint32_t v = 0;
  // Starts from the last byte, the most significant one: 0D 00 00 00 gives 13.
  for (std::size_t i = bytes.size(); i-- > 0;) v = v << 8 | static_cast<unsigned char>(bytes[i]);
  return v;
}

// The command APDU a PIN pad reader sends for a PIN_VERIFY_STRUCTURE and
// the digits typed, or none for a structure it does not take (6B80). It
// takes what the applet's format 2 block needs: BCD digits in byte units,
// the length in bits within the block; other forms are refused.
std::optional<std::string> padCommand(std::string_view s, const std::string& digits) {
  constexpr std::size_t kHeader = 19;  // the fields before abData
  // The size check comes first, so the fixed offsets read below lie inside the structure. The data
  // length it states, at offset 15, must match the bytes that follow exactly.
  if (s.size() < kHeader || little(s.substr(15, 4)) != s.size() - kHeader) return std::nullopt;
  const auto format = static_cast<unsigned char>(s[2]);
  const auto block = static_cast<unsigned char>(s[3]);
  const auto lengthFormat = static_cast<unsigned char>(s[4]);
  const unsigned most = static_cast<unsigned char>(s[5]);
  const unsigned fewest = static_cast<unsigned char>(s[6]);
  const auto validation = static_cast<unsigned char>(s[7]);
  if ((format & 0x80) == 0 || (format & 0x03) != 0x01 || (format & 0x04) != 0) return std::nullopt;
  if ((lengthFormat & 0x10) != 0 || validation == 0 || fewest > most) return std::nullopt;
  // For example, format 0x89 means byte units, position 1 and BCD; block 0x48 a length of 4 bits
  // and a block of 8 bytes; lengthFormat 0x04 a length placed 4 bits into the block.
  const unsigned position = (format >> 3) & 0x0F;  // bytes into the block
  const unsigned blockSize = block & 0x0F;
  const unsigned lengthBits = block >> 4;
  const unsigned lengthAt = lengthFormat & 0x0F;  // bits into the block
  std::string apdu(s.substr(kHeader));
  // The block follows the command's header and Lc.
  constexpr std::size_t kBlockAt = 5;
  // Keeps the digits inside the block and the block inside the command. Two digits share a byte
  // and an odd one takes a byte too: 5 digits at position 1 need 1 + 3 = 4 bytes.
  if (apdu.size() < kBlockAt + blockSize || position + (digits.size() + 1) / 2 > blockSize) {
    return std::nullopt;
  }
  if (digits.size() < fewest || digits.size() > most) return std::nullopt;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const auto d = static_cast<unsigned char>(digits[i] - '0');
    char& b = apdu[kBlockAt + position + i / 2];
    // Only one half of the byte is replaced, the high one for the first digit of a pair, so after
    // an odd count the filler stays in the last low half. At position 1, "1234" turns 20 FF FF FF
    // into 20 12 34 FF.
    b = static_cast<char>(i % 2 == 0 ? (b & 0x0F) | d << 4 : (b & 0xF0) | d);
  }
  if (lengthBits == 4 && lengthAt % 4 == 0) {
    char& b = apdu[kBlockAt + lengthAt / 8];
    const auto n = static_cast<unsigned char>(digits.size());
    // The number of digits goes into the half byte that lengthAt points to, the other half being
    // kept: with lengthAt 4 and four digits, 20 becomes 24. A length of 0 bits leaves the block as
    // it is.
    b = static_cast<char>(lengthAt % 8 == 0 ? (b & 0x0F) | n << 4 : (b & 0xF0) | n);
  } else if (lengthBits != 0) {
    return std::nullopt;
  }
  return apdu;
}

}  // namespace

// A PIN pad reader answers as the PC/SC Workgroup's "IFDs with Secure PIN
// Entry Capabilities" (revision 2.02) describes such readers, and as
// pcsc-lite's CCID driver does:
// - CM_IOCTL_GET_FEATURE_REQUEST (SCARD_CTL_CODE(3400)) answers the features,
//   each tag, 04 and the control code big-endian: a PIN pad reader lists
//   VERIFY_PIN_DIRECT (06), MODIFY_PIN_DIRECT (07), IFD_PIN_PROPERTIES (0A),
//   GET_TLV_PROPERTIES (12) and CCID_ESC_COMMAND (13); one without a pad
//   lists the last two only.
// - FEATURE_VERIFY_PIN_DIRECT takes a PIN_VERIFY_STRUCTURE, waits for the
//   holder, sends the VERIFY with the PIN put into it and answers the
//   card's response; the reader's own answers are 6400 (nothing typed in
//   time), 6401 (cancelled on the pad) and 6B80 (a structure it does not
//   take).
// - Any other code, or a feature the reader lacks: SCARD_E_UNSUPPORTED_FEATURE.
Expected<std::string, Result> FakePcsc::control(ContextState& c, const std::string& readerName,
                                                int cardId, DWORD code, std::string_view input) {
  applyDue();
  if (auto r = injected(Call::control)) return pcsc::failure(*r);
  if (auto gone = cardGone(c, readerName, cardId)) return pcsc::failure(*gone);
  Reader* r = reader(readerName);
  // Asking for the features uses up no pad entry and is not logged.
  if (code == pcsc::controlCode(3400)) {
    std::string features;
    if (r->pinPad) {
      features += featureTlv(0x06, kFakeVerifyPinDirect);
      features += featureTlv(0x07, kFakeModifyPinDirect);
      features += featureTlv(0x0A, kFakeIfdPinProperties);
    }
    features += featureTlv(0x12, kFakeGetTlvProperties);
    features += featureTlv(0x13, kFakeCcidEscCommand);
    return features;
  }
  if (code != kFakeVerifyPinDirect || !r->pinPad) return pcsc::failure(Result::unsupportedFeature);
  // What happens when the test has queued no entry: the pad reports that nothing was typed.
  PadEntry entry{PadEntry::Kind::timeout, {}};
  if (!r->pad.empty()) {
    entry = r->pad.front();
    r->pad.pop_front();
  }
  // Logged before the outcome is known, so cancelled, timed out and refused entries appear too. An
  // accepted one adds a second log line, the command sent by transmit.
  log_[readerName].push_back("pin pad " + hexOf(input));
  if (entry.kind == PadEntry::Kind::cancel) return statusWord(0x6401);
  if (entry.kind == PadEntry::Kind::timeout) return statusWord(0x6400);
  const auto apdu = padCommand(input, entry.digits);
  if (!apdu) return statusWord(0x6B80);
  // The VERIFY goes to the card as any command does; the lock stays held.
  return transmit(c, readerName, cardId, *apdu);
}

std::string FakePcsc::answer(Slot& slot, const std::string& command) {
  const FakeCard& card = slot.card;
  // A canned answer for the exact command wins over the files below and includes its own status
  // word. It selects nothing, even for a SELECT.
  if (const auto it = card.answers.find(hexOf(command)); it != card.answers.end()) {
    return bytesOf(it->second);
  }
  if (command.size() < 4) return statusWord(0x6700);
  const auto ins = static_cast<unsigned char>(command[1]);
  if (ins == 0xA4) {
    const std::string path = command.size() > 5 ? command.substr(5) : std::string();
    // An unknown path leaves the earlier selection in place, as selected_ is written only below.
    if (card.files.count(path) == 0) return statusWord(0x6A82);
    selected_[slot.id] = path;
    return statusWord(0x9000);
  }
  if (ins == 0xB0 && command.size() == 5) {
    const auto sel = selected_.find(slot.id);
    if (sel == selected_.end()) return statusWord(0x6986);
    if (card.readStatus != 0) return statusWord(card.readStatus);
    // at() finds the file: a selection is stored only for a path this card has, under the id of
    // this insertion.
    const std::string& file = card.files.at(sel->second);
    const std::size_t offset = static_cast<std::size_t>(static_cast<unsigned char>(command[2]))
                                   << 8 |
                               static_cast<unsigned char>(command[3]);
    // Reading at the very end fails too, so an empty file has no valid offset.
    if (offset >= file.size()) return statusWord(0x6B00);
    // A length byte of 0 asks for 256 bytes.
    const std::size_t le = command[4] == 0 ? 256 : static_cast<unsigned char>(command[4]);
    const std::size_t left = file.size() - offset;
    // Asking for more than is left returns no data but the right length: with 45 bytes left, a
    // read of 256 gets 6C2D, and a repeat with 2D succeeds. As le is at most 256, left is below
    // 256 here and fits the byte.
    if (le > left) return statusWord(0x6C00 | static_cast<unsigned>(left & 0xFF));
    return file.substr(offset, le) + statusWord(0x9000);
  }
  return statusWord(0x6D00);
}

}  // namespace ordivex::testing
