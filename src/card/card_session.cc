/*
 * Keeps the reader states and the verdicts on cards in step with what PC/SC reports. An
 * establish() must succeed before list() or look(), which use the context without checking that
 * there is one. look() takes the listed names, rebuilds `readers` from them and then drops each
 * verdict whose reader is gone or whose card key differs.
 */
#include "card/card_session.h"

#include <algorithm>
#include <utility>

namespace ordivex {

std::string cardKey(const pcsc::ReaderState& s) {
  // A `seen` of 0x00050020 gives "5+" and then the answer to reset. The same card put in again
  // raises the count, so its key differs.
  return std::to_string(s.seen >> 16) + (s.cardPresent() ? "+" : "-") + s.atr;
}

Expected<void, pcsc::Result> CardSession::establish() {
  auto c = api_.establish();
  if (!c) return pcsc::failure(c.error());  // the old one stays, failing as it did
  context_ = std::move(*c);
  // What was known came from the old context; "unaware" makes the next query report the current
  // state at once.
  for (auto& r : readers) r.known = SCARD_STATE_UNAWARE;
  return {};
}

Expected<std::vector<std::string>, pcsc::Result> CardSession::list() {
  auto names = context_->listReaders();
  if (!names && names.error() != pcsc::Result::noReaders) {
    if (auto renewed = establish(); !renewed) return pcsc::failure(renewed.error());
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
    // A copied state keeps `known`, so a reader listed before is not treated as new.
    next.push_back(old != readers.end() ? *old : fresh);
  }
  readers = std::move(next);
  if (readers.empty()) return forgetChangedCards();
  auto changed = context_->waitForChange(readers, std::chrono::milliseconds(0));
  if (!changed && changed.error() != pcsc::Result::cancelled) {
    // As after a failed listing: a new context. Without one, the next
    // listing fails and says so.
    if (!establish()) return forgetChangedCards();
    changed = context_->waitForChange(readers, std::chrono::milliseconds(0));
  }
  if (changed && *changed) {
    // Without this the next look would report the same change again.
    for (auto& r : readers) r.known = r.seen;
  }
  forgetChangedCards();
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
