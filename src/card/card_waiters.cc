#include "card/card_waiters.h"

#include <utility>

#include "card/card_texts.h"

namespace ordivex {

bool wrongCardPutIn(ResidentCards& resident, const std::set<std::string>& notEid,
                    std::size_t readerCount) {
  if (readerCount == 1 && !notEid.empty()) return true;
  // With several readers, a first pass with {A} only remembers A. A second pass with {A, B}
  // returns true because of B. Had A been empty in between, A would count as new too.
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

void settle(Waiter& w, CardResult<EidFiles> outcome, Delivery& delivery) {
  w.outcome = std::move(outcome);
  // The exchange empties the waiter's callback, so it is handed over once at most.
  if (w.onOutcome) delivery.callbacks.push_back(std::exchange(w.onOutcome, nullptr));
}

Delivery deliver(const std::vector<std::shared_ptr<Waiter>>& waiters, const PassOutcome& outcome,
                 Waiter::Clock::time_point passStart, Waiter::Clock::time_point now) {
  Delivery delivery;  // one log line however many requests it fails
  for (const auto& w : waiters) {
    if (w->outcome || w->arrival > passStart) continue;
    switch (outcome.kind) {
      case PassOutcome::Kind::read:
        if (auto r = outcome.files->forRequest(w->files)) settle(*w, std::move(*r), delivery);
        break;
      case PassOutcome::Kind::noPcsc:
        settle(*w, cardFailure(CardFailureKind::noPcsc, outcome.detail), delivery);
        break;
      case PassOutcome::Kind::nobodyWaits:
        break;
      case PassOutcome::Kind::noEid: {
        const bool firstPass = !w->resident.sawPass;
        const bool wrongCard = wrongCardPutIn(w->resident, outcome.notEid, outcome.readerCount);
        if (firstPass) {
          w->residentReader = outcome.detailReader;
          w->residentDetail = outcome.detail;
        }
        if (wrongCard) {
          settle(*w, cardFailure(CardFailureKind::readFailed, outcome.detail), delivery);
          delivery.logLine = cardReadFailedLine(outcome.detailReader, outcome.detail);
        } else if (now > w->deadline) {
          if (w->resident.readers.empty()) {
            settle(*w, cardFailure(CardFailureKind::noCard, "no card within the deadline"),
                   delivery);
          } else {
            settle(*w, cardFailure(CardFailureKind::readFailed, w->residentDetail), delivery);
            delivery.logLine = cardReadFailedLine(w->residentReader, w->residentDetail);
          }
        }
        break;
      }
    }
  }
  return delivery;
}

}  // namespace ordivex
