#include "card/card_session.h"

#include <algorithm>
#include <utility>

#include "card/pnp_notification.h"

namespace ordivex {

std::string cardKey(const pcsc::ReaderState& s) {
  // A `seen` of 0x00050020 gives "5+" and then the answer to reset. The same card put in again
  // raises the count, so its key differs.
  return std::to_string(s.seen >> 16) + (s.cardPresent() ? "+" : "-") + s.atr;
}

CardSession::CardSession(pcsc::Api& api) : api_(api) { pnp.name = kPnpNotificationReader; }

bool breaksContext(pcsc::Result failure) {
  switch (failure) {
    case pcsc::Result::noService:
    case pcsc::Result::serviceStopped:
    case pcsc::Result::invalidHandle:
    case pcsc::Result::commError:
    case pcsc::Result::internalError:
    case pcsc::Result::noMemory:
    case pcsc::Result::other:
      return true;
    default:
      return false;
  }
}

Expected<void, pcsc::Result> CardSession::establish() {
  auto c = api_.establish();
  if (!c) {
    if (c.error() == pcsc::Result::noService && api_.noServiceMeansNoReader()) {
      // No reader yet: the context before (of a service that went with the
      // last reader) is of no use.
      context_.reset();
      return {};
    }
    return pcsc::failure(c.error());  // the old one stays, failing as it did
  }
  context_ = std::move(*c);
  for (auto& r : readers) r.known = SCARD_STATE_UNAWARE;
  pnp.known = SCARD_STATE_UNAWARE;
  return {};
}

Expected<void, pcsc::Result> CardSession::ensure() {
  if (context_) return {};
  return establish();
}

Expected<void, pcsc::Result> CardSession::renew() { return establish(); }

Expected<std::vector<std::string>, pcsc::Result> CardSession::list() {
  if (auto ready = ensure(); !ready) return pcsc::failure(ready.error());
  if (!context_) return std::vector<std::string>();  // no reader yet
  auto names = context_->listReaders();
  if (!names && breaksContext(names.error())) {
    if (auto renewed = renew(); !renewed) return pcsc::failure(renewed.error());
    if (!context_) return std::vector<std::string>();
    names = context_->listReaders();
  }
  if (!names) return std::vector<std::string>();  // none attached, among others
  return names;
}

void CardSession::look(const std::vector<std::string>& names) {
  std::vector<pcsc::ReaderState> next;
  for (const std::string& name : names) {
    const auto old = std::find_if(readers.begin(), readers.end(),
                                  [&](const pcsc::ReaderState& s) { return s.name == name; });
    pcsc::ReaderState fresh;
    fresh.name = name;
    next.push_back(old != readers.end() ? *old : fresh);
  }
  readers = std::move(next);
  if (readers.empty() || !context_) return forgetChangedCards();
  auto changed = lookNow();
  if (!changed && breaksContext(changed.error())) {
    // As after a failed listing: a new context. Without one, the next
    // listing fails and says so.
    if (!renew() || !context_) return forgetChangedCards();
    changed = lookNow();
  }
  forgetChangedCards();
}

bool CardSession::refresh() {
  if (readers.empty() || !context_) return false;
  const auto changed = lookNow();
  return changed && *changed;
}

Expected<bool, pcsc::Result> CardSession::lookNow() {
  // Asked as unaware of their states, the readers are reported at once;
  // a state told as known would send pcsc-lite into its wait, which costs
  // a read more than its card commands when nothing changed.
  std::vector<pcsc::ReaderState> now = readers;
  for (auto& r : now) r.known = SCARD_STATE_UNAWARE;
  auto looked = context_->waitForChange(now, std::chrono::milliseconds(0));
  if (!looked) return pcsc::failure(looked.error());
  bool changed = false;
  for (std::size_t i = 0; i < readers.size(); ++i) {
    pcsc::ReaderState& r = readers[i];
    changed = changed || r.known != now[i].seen || r.atr != now[i].atr;
    r.seen = now[i].seen;
    r.atr = std::move(now[i].atr);
    r.known = r.seen;
  }
  return changed;
}

void CardSession::forgetChangedCards() {
  for (auto it = notEid.begin(); it != notEid.end();) {
    const pcsc::ReaderState* s = state(it->first);
    it = s == nullptr || cardKey(*s) != it->second.key ? notEid.erase(it) : std::next(it);
  }
}

const pcsc::ReaderState* CardSession::state(const std::string& name) const {
  for (const auto& r : readers) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

}  // namespace ordivex
