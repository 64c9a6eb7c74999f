// Work that waits for the card and the holder in turn (a PIN operation), run
// on a thread of its own so that no event thread ever waits: the request
// waits for its end as for a card read, and a client that goes away tells the
// work to stop (it closes its dialog and leaves the card).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "pipeline/http_types.h"

namespace ordivex {

// Tells the work, without blocking, that nobody waits for it any more.
using JobGone = std::function<bool()>;

template <class T>
using JobAnswer = std::function<void(RequestContext& ctx, Response& res, std::optional<T>& out)>;

// Starts `work` on a thread of its own and returns the request's wait: it
// is ready when the work ends, and answers through `answer` (with no value
// when the limit came first; the work is then told to stop). When no thread
// can start, the work runs at once on the caller's thread.
template <class T>
std::shared_ptr<Pending> awaitJob(std::function<T(const JobGone& gone)> work,
                                  Pending::Clock::time_point limit, JobAnswer<T> answer) {
  struct State {
    std::mutex mutex;
    std::optional<T> out;
    std::function<void()> ready;
    std::atomic<bool> gone{false};
  };
  auto state = std::make_shared<State>();
  auto run = [state, work = std::move(work)] {
    T out = work([state] { return state->gone.load(); });
    std::function<void()> ready;
    {
      const std::lock_guard lock(state->mutex);
      state->out = std::move(out);
      ready = std::move(state->ready);
    }
    if (ready) ready();
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (const std::system_error&) {
    run();
  }
  auto pending = std::make_shared<Pending>();
  pending->limit = limit;
  pending->start = [state](std::function<void()> ready) {
    {
      const std::lock_guard lock(state->mutex);
      if (!state->out) {
        state->ready = std::move(ready);
        return;
      }
    }
    ready();
  };
  pending->abandon = [state] { state->gone.store(true); };
  pending->finish = [state, answer = std::move(answer)](RequestContext& ctx, Response& res) {
    std::optional<T> out;
    {
      const std::lock_guard lock(state->mutex);
      out = std::move(state->out);
      state->ready = nullptr;
    }
    if (!out) state->gone.store(true);
    answer(ctx, res, out);
  };
  return pending;
}

}  // namespace ordivex
