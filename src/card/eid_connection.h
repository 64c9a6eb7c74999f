// A connection to one eID kept over the steps of an operation that waits
// for the holder between them (the PIN): found within a deadline in any
// reader, as a card read finds it, then each step in a transaction of its
// own, so that other programs and the service's card reads may use the card
// while the holder types. A card taken out or replaced in between fails the
// next step.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "card/card_service.h"
#include "card/eid_file_read.h"
#include "card/pcsc_api.h"

namespace ordivex {

class EidConnection {
 public:
  using GiveUp = std::function<bool()>;

  // Waits up to `allowed` for an eID in any reader: a pass over the
  // readers every `passWait`; a reader whose card answers the identity
  // file's SELECT otherwise than 9000 is passed over. Fails with the texts
  // of a card read: kErrorNoPcsc at once, kErrorNoCard after the deadline
  // or once giveUp says so.
  static CardResult<std::unique_ptr<EidConnection>> find(
      pcsc::Api& api, std::chrono::milliseconds allowed, const GiveUp& giveUp,
      std::chrono::milliseconds passWait = kPassWait);

  // Runs the step inside one transaction. When the card was reset by
  // another program before the step's first command, it is connected again
  // and a `repeatable` step runs once more; any other failure is the step's.
  CardResult<std::string> step(const std::function<CardResult<std::string>(CardChannel&)>& run,
                               bool repeatable);

  const std::string& reader() const { return reader_; }

 private:
  EidConnection(std::unique_ptr<pcsc::ApiContext> context, std::unique_ptr<pcsc::ApiCard> card,
                std::string reader)
      : context_(std::move(context)), card_(std::move(card)), reader_(std::move(reader)) {}

  std::unique_ptr<pcsc::ApiContext> context_;
  std::unique_ptr<pcsc::ApiCard> card_;
  std::string reader_;
};

}  // namespace ordivex
