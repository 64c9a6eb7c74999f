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

class CardSession {
 public:
  explicit CardSession(pcsc::Api& api) : api_(api) {}

  // Establishes a new context, releasing the one before; when that fails,
  // the one before stays.
  Expected<void, pcsc::Result> establish();
  pcsc::ApiContext& context() { return *context_; }

  // Lists the readers. After any failure but "no reader attached" (the
  // smart-card service restarted, or a context it no longer knows, as macOS
  // answers after sleep) it lists them again with a new context. Fails only
  // when no context can be had; a list that fails again is empty.
  Expected<std::vector<std::string>, pcsc::Result> list();

  // Keeps the states of the readers still listed, adds the new ones and
  // looks at them all without waiting; after a failed look, with a new
  // context.
  void look(const std::vector<std::string>& names);

  const pcsc::ReaderState* state(const std::string& name) const;

  std::vector<pcsc::ReaderState> readers;
  struct Verdict {
    std::string key;
    std::string detail;
  };
  std::map<std::string, Verdict> notEid;

 private:
  // Forgets the verdict on a card that went out or was replaced.
  void forgetChangedCards();

  pcsc::Api& api_;
  std::unique_ptr<pcsc::ApiContext> context_;
};

}  // namespace ordivex
