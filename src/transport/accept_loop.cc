#include "transport/accept_loop.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <type_traits>

#include "base/duration_text.h"
#include "base/log.h"
#include "transport/http_server.h"
#include "transport/peer_check.h"
#include "transport/transport_texts.h"

namespace ordivex {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// Runs f on the event loop and gives its result back on the caller's.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> onLoop(EventLoop& loop, F f) {
  using Result = std::invoke_result_t<F&>;
  co_return co_await asio::co_spawn(
      loop.executor(), [f]() mutable -> asio::awaitable<Result> { co_return f(); },
      asio::use_awaitable);
}

}  // namespace

AcceptLoop::AcceptLoop(asio::io_context& acceptIo, const ServerLimits& limits)
    : io_(acceptIo),
      cap_(limits.connections),
      recheck_(limits.progressFloor == 0 ? Clock::duration::max()
                                         : Clock::duration(limits.progressGrace) / 4),
      room_(acceptIo) {}

void AcceptLoop::add(EventLoop& loop) {
  loop.onLeave([this] {
    if (waiting_.load()) asio::post(io_, [this] { room_.cancel(); });
  });
  loops_.push_back(&loop);
}

std::size_t AcceptLoop::total() const {
  std::size_t n = 0;
  for (const EventLoop* loop : loops_) n += loop->counted();
  return n;
}

EventLoop& AcceptLoop::fewest() const {
  EventLoop* fewest = loops_.front();
  for (EventLoop* loop : loops_) {
    if (loop->counted() < fewest->counted()) fewest = loop;
  }
  return *fewest;
}

asio::awaitable<void> AcceptLoop::makeRoom() {
  while (total() >= cap_) {
    EventLoop* owner = nullptr;
    std::optional<RoomClaim> first;
    for (EventLoop* loop : loops_) {
      const std::optional<RoomClaim> its =
          co_await onLoop(*loop, [loop] { return loop->firstToClose(); });
      if (its && (!first || closesBefore(*its, *first))) {
        first = its;
        owner = loop;
      }
    }
    // Its connection may have moved on meanwhile: the loop closes the one
    // that now comes first, or the next look finds another.
    if (owner != nullptr && co_await onLoop(*owner, [owner] { return owner->closeForRoom(); })) {
      continue;
    }
    // None may be closed: wait until a connection ends, or one may have
    // become slow. Both listeners may wait here: only the first sets the
    // timer, since setting it cancels the waits already there.
    waiting_.store(true);
    if (total() < cap_) {
      if (roomWaiters_ == 0) waiting_.store(false);
      continue;
    }
    if (roomWaiters_++ == 0) {
      if (recheck_ == Clock::duration::max()) {
        room_.expires_at(Clock::time_point::max());
      } else {
        room_.expires_after(recheck_);
      }
    }
    co_await room_.async_wait(kAwait);
    if (--roomWaiters_ == 0) waiting_.store(false);
  }
}

asio::awaitable<Error> AcceptLoop::run(Listener& listener) {
  asio::steady_timer pauseTimer(io_);
  int failures = 0;
  for (;;) {
    EventLoop& target = fewest();
    Accepted accepted = co_await acceptNext(listener, target.executor());
    if (!accepted.socket) {
      if (!accepted.passing) co_return Error{accepted.failure};
      const auto pause = acceptPause(++failures);
      logLine(acceptRetryLine(accepted.failure, formatPause(pause)));
      pauseTimer.expires_after(pause);
      co_await pauseTimer.async_wait(kAwait);
      continue;
    }
    failures = 0;
    // Every accepted connection passes here, before a byte of it is read:
    // another user's is closed at once.
    if (target.limits().checkPeers && !admitPeer(*accepted.socket)) continue;
    // Past the cap it waits for room, and the next accept with it.
    co_await makeRoom();
    target.charge();
    asio::post(target.executor(),
               [&target, socket = std::move(*accepted.socket), at = Clock::now()]() mutable {
                 target.open(std::move(socket), at);
               });
  }
}

}  // namespace ordivex
