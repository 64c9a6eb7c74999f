#include "card/eid_connection.h"

#include <thread>

#include "card/card_texts.h"

namespace ordivex {

namespace {

// The card connection of a PC/SC card handle; keeps the first PC/SC
// failure and whether a command was sent before it.
class Channel final : public CardChannel {
 public:
  explicit Channel(pcsc::ApiCard& card) : card_(card) {}

  CardResult<std::string> transmit(std::string_view command) override {
    auto r = card_.transmit(command);
    if (!r) {
      if (failure_ == pcsc::Result::ok) failure_ = r.error();
      return cardFailure(CardFailureKind::readFailed, std::string(pcsc::resultName(r.error())));
    }
    sent_ = true;
    return std::move(*r);
  }

  CardResult<std::string> control(std::uint32_t code, std::string_view input) override {
    auto r = card_.control(code, input);
    // A reader that refuses a control command (one without the feature)
    // leaves the card as it was: not a failure of the step's commands.
    if (!r)
      return cardFailure(CardFailureKind::readFailed, std::string(pcsc::resultName(r.error())));
    sent_ = true;
    return std::move(*r);
  }

  pcsc::Result failure() const { return failure_; }
  bool sentBeforeFailure() const { return sent_; }

 private:
  pcsc::ApiCard& card_;
  pcsc::Result failure_ = pcsc::Result::ok;
  bool sent_ = false;
};

bool wasReset(pcsc::Result r) {
  return r == pcsc::Result::resetCard || r == pcsc::Result::unpoweredCard ||
         r == pcsc::Result::notTransacted;
}

}  // namespace

CardResult<std::unique_ptr<EidConnection>> EidConnection::find(pcsc::Api& api,
                                                               std::chrono::milliseconds allowed,
                                                               const GiveUp& giveUp,
                                                               std::chrono::milliseconds passWait) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + allowed;
  auto context = api.establish();
  if (!context) {
    return cardFailure(CardFailureKind::noPcsc, std::string(pcsc::resultName(context.error())));
  }
  std::string lastDetail = "no card";
  for (;;) {
    const auto passStart = Clock::now();
    auto names = (*context)->listReaders();
    if (!names && names.error() != pcsc::Result::noReaders) {
      // The smart-card service restarted: a new context for the next pass.
      if (auto renewed = api.establish()) {
        context = std::move(renewed);
      } else {
        return cardFailure(CardFailureKind::noPcsc, std::string(pcsc::resultName(renewed.error())));
      }
    }
    if (names) {
      for (const std::string& reader : *names) {
        auto card = (*context)->connect(reader);
        if (!card) continue;
        auto status = identitySelectStatus(**card);
        if (status && *status == 0x9000) {
          return std::unique_ptr<EidConnection>(
              new EidConnection(std::move(*context), std::move(*card), reader));
        }
        lastDetail = status ? "not an eID" : status.error().detail;
      }
    }
    if (Clock::now() >= deadline || (giveUp && giveUp())) {
      return cardFailure(CardFailureKind::noCard, lastDetail);
    }
    const auto next = std::min(passStart + passWait, deadline);
    while (Clock::now() < next) {
      if (giveUp && giveUp()) return cardFailure(CardFailureKind::noCard, lastDetail);
      std::this_thread::sleep_for(
          std::min<Clock::duration>(next - Clock::now(), std::chrono::milliseconds(50)));
    }
  }
}

CardResult<std::string> EidConnection::step(
    const std::function<CardResult<std::string>(CardChannel&)>& run, bool repeatable) {
  for (bool again = false;; again = true) {
    auto begun = card_->beginTransaction();
    if (!begun) {
      if (!again && wasReset(begun.error()) && card_->reconnect()) continue;
      return cardFailure(CardFailureKind::readFailed, std::string(pcsc::resultName(begun.error())));
    }
    Channel channel(*card_);
    CardResult<std::string> out = run(channel);
    card_->endTransaction();
    if (!out && !again && wasReset(channel.failure()) &&
        (repeatable || !channel.sentBeforeFailure()) && card_->reconnect()) {
      continue;
    }
    return out;
  }
}

}  // namespace ordivex
