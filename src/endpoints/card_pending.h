// A card read handed to the server as the wait of a request: the card thread
// says when the outcome is there, and the answer is built from it on the
// server's event thread. A client that goes away gives the read up at once:
// a read that nobody waits for any more is not begun.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "card/card_wait.h"
#include "pipeline/http_types.h"

namespace ordivex {

template <class T>
using CardAnswer = std::function<void(RequestContext& ctx, Response& res, CardResult<T>& outcome)>;

template <class T>
std::shared_ptr<Pending> awaitCard(std::shared_ptr<CardWait<T>> wait, CardAnswer<T> answer) {
  struct State {
    std::shared_ptr<CardWait<T>> wait;
    std::mutex mutex;
    std::function<void()> ready;
    std::optional<CardResult<T>> outcome;  // taken early, when the client went
  };
  auto state = std::make_shared<State>();
  state->wait = std::move(wait);
  auto pending = std::make_shared<Pending>();
  pending->limit = state->wait->limit();
  pending->start = [state](std::function<void()> ready) {
    {
      const std::lock_guard lock(state->mutex);
      state->ready = ready;
    }
    state->wait->onOutcome(std::move(ready));
  };
  pending->abandon = [state] {
    std::function<void()> ready;
    {
      const std::lock_guard lock(state->mutex);
      if (state->outcome) return;
      ready = state->ready;
    }
    CardResult<T> outcome = state->wait->finish();
    {
      const std::lock_guard lock(state->mutex);
      state->outcome = std::move(outcome);
    }
    if (ready) ready();
  };
  pending->finish = [state, answer = std::move(answer)](RequestContext& ctx, Response& res) {
    std::optional<CardResult<T>> outcome;
    {
      const std::lock_guard lock(state->mutex);
      outcome = std::move(state->outcome);
    }
    if (!outcome) outcome = state->wait->finish();
    // Nobody is left to take the reply: the connection closes.
    if (ctx.clientGone()) {
      ctx.noReply = true;
      return;
    }
    answer(ctx, res, *outcome);
  };
  return pending;
}

}  // namespace ordivex
