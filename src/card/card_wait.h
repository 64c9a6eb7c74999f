// A card read that a request waits for without holding a thread: the card
// thread says when its outcome is there, and the request then takes it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "card/eid_file_read.h"

namespace ordivex {

template <class T>
class CardWait {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~CardWait() = default;
  // The outcome is there by then, at the latest.
  virtual Clock::time_point limit() const = 0;
  // Calls `done` once the outcome is there: on the card thread, or here at
  // once when it already is. It must be quick (hand the work over); it is
  // not called for a wait that finished before.
  virtual void onOutcome(std::function<void()> done) = 0;
  // The outcome when there is one; else the wait is given up and gets the
  // failure of a request that waited in vain. Called once.
  virtual CardResult<T> finish() = 0;
};

// A wait whose outcome is there already.
template <class T>
std::shared_ptr<CardWait<T>> cardWaitDone(CardResult<T> outcome) {
  class Done final : public CardWait<T> {
   public:
    explicit Done(CardResult<T> o) : outcome_(std::move(o)) {}
    typename CardWait<T>::Clock::time_point limit() const override {
      return CardWait<T>::Clock::now();
    }
    void onOutcome(std::function<void()> done) override { done(); }
    CardResult<T> finish() override { return std::move(outcome_); }

   private:
    CardResult<T> outcome_;
  };
  return std::make_shared<Done>(std::move(outcome));
}

// The identity and address files of a wait, decoded into the record.
std::shared_ptr<CardWait<EidData>> decodedRecord(std::shared_ptr<CardWait<EidFiles>> files);

}  // namespace ordivex
