// What the card thread keeps while it works: the PC/SC context, the readers
// and their states, and the readers whose card is known not to be an eID.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/expected.h"
#include "card/pcsc_api.h"

namespace ordivex {

// What identifies the card in a reader between two looks: the insertion
// count that pcsc-lite keeps in the high bits of the state, presence, and
// the answer to reset.
std::string cardKey(const pcsc::ReaderState& s);

// Whether a failure of a call on a context means that the context is no
// good any more and a new one is needed: the smart-card service stopped or
// restarted (its new daemon knows none of the old contexts), a handle it
// no longer knows (macOS after sleep), a broken link to it. A reader gone,
// no reader, a time-out, a cancel or a card's own failure leave the context
// as it is.
bool breaksContext(pcsc::Result failure);

// The session outlives the requests and the watches: one context serves
// them all, made when first needed and made again only after a failure
// that breaks it.
class CardSession {
 public:
  explicit CardSession(pcsc::Api& api);

  // A context when there is none. Where the smart-card service runs only
  // while a reader is attached (Windows), its absence is no reader yet:
  // this then succeeds without a context (hasContext() false), and the
  // next listing tries again.
  Expected<void, pcsc::Result> ensure();
  // A new context in place of the one before (kept when that fails), after
  // a failure that broke it; as ensure() where the service comes and goes
  // with the readers.
  Expected<void, pcsc::Result> renew();
  bool hasContext() const { return context_ != nullptr; }
  pcsc::ApiContext& context() { return *context_; }

  // Lists the readers. After a failure that breaks the context it lists
  // them again with a new one. Fails only when no context can be had; a
  // list that fails again, or no context where that means no reader, is
  // empty.
  Expected<std::vector<std::string>, pcsc::Result> list();

  // Keeps the states of the readers still listed, adds the new ones and
  // looks at them all without waiting; after a failure that broke the
  // context, with a new one.
  void look(const std::vector<std::string>& names);

  // Looks again at the readers known, in place (a read holds a pointer to
  // its reader's state); true when one changed.
  bool refresh();

  const pcsc::ReaderState* state(const std::string& name) const;

  std::vector<pcsc::ReaderState> readers;
  // The pseudo-reader that reports readers attached and removed, as the
  // last watch wait left it.
  pcsc::ReaderState pnp;
  struct Verdict {
    std::string key;
    std::string detail;
  };
  std::map<std::string, Verdict> notEid;

 private:
  // Forgets the verdict on a card that went out or was replaced.
  void forgetChangedCards();
  Expected<void, pcsc::Result> establish();
  // Looks at the readers without waiting; true when one changed since its
  // known state.
  Expected<bool, pcsc::Result> lookNow();

  pcsc::Api& api_;
  std::unique_ptr<pcsc::ApiContext> context_;
};

}  // namespace ordivex
