#include "transport/event_loop.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>

#include "base/log.h"
#include "base/log_throttle.h"
#include "base/process_setup.h"
#include "transport/request_loop.h"
#include "transport/session_start.h"
#include "transport/transport_texts.h"

namespace ordivex {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// A loop that has had this many connections open at once gives its freed
// memory back once the last of them has closed.
constexpr std::size_t kBurstWorthATrim = 16;

// A connection dropped by an exception (out of memory, most likely): one
// line a second at most, the service goes on.
void logDropped(const char* what) {
  static OncePerSecond gate;
  if (gate.allow()) logLine(connectionDroppedLine(what));
}

}  // namespace

void EventLoop::open(tcp::socket socket, Clock::time_point accepted) {
  auto self = std::make_shared<Connection>(std::move(socket), *this);
  Connection& c = *self;
  c.place = open_.insert(open_.end(), &c);
  peak_ = std::max(peak_, open_.size());
  c.enter(Phase::idle, accepted);
  beast::error_code ignored;
  c.socket.non_blocking(true, ignored);
  // A client that has sent nothing yet costs no coroutine until it does.
  if (!firstByteCame(c)) {
    park(std::move(self), accepted + limits_.idleTime);
    return;
  }
  spawn(std::move(self), false);
}

void EventLoop::spawn(std::shared_ptr<Connection> self, bool woke) {
  asio::co_spawn(io_, serveRequests(std::move(self), woke), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      logDropped(e.what());
    } catch (...) {
      logDropped("unknown exception");
    }
  });
}

void EventLoop::park(std::shared_ptr<Connection> self, Clock::time_point until) {
  Connection& c = *self;
  c.enter(Phase::parked, c.phaseSince);  // idle since then still
  c.reader.release();
  c.dropStaleInterrupt();
  c.setDeadline(until);
  c.socket.async_wait(tcp::socket::wait_read,
                      [this, self = std::move(self)](const beast::error_code& ec) mutable {
                        Connection& conn = *self;
                        conn.setDeadline(Clock::time_point::max());
                        // Cancelled: its idle deadline passed or it was closed
                        // to make room.
                        if (ec || conn.evicted()) {
                          end(conn);
                          return;
                        }
                        conn.enter(Phase::idle, conn.phaseSince);  // unparked
                        spawn(std::move(self), true);
                      });
}

void EventLoop::end(Connection& c) {
  if (c.phase == Phase::ended) return;
  c.enter(Phase::ended);
  c.stopWatchdog();
  c.timer.cancel();
  open_.erase(c.place);
  if (!c.evicted()) counted_.fetch_sub(1);
  if (onLeave_) onLeave_();
  // A large request's memory goes back to the system once it is freed, and
  // so does that of a burst of connections once the last of them has gone:
  // their buffers and frames, freed, would otherwise stay in the heap for
  // good. A few connections at a time (a desk's tabs, a client that opens
  // one per request) leave little to give back, and are not worth a trim.
  const bool burstOver = open_.empty() && peak_ >= kBurstWorthATrim;
  if (burstOver) peak_ = 0;
  if (c.reader.shrink() || burstOver) giveMemoryBack();
}

void EventLoop::sweepIdleBuffersSoon() {
  if (sweeping_) return;
  sweeping_ = true;
  asio::co_spawn(io_, sweepIdleBuffers(), asio::detached);
}

asio::awaitable<void> EventLoop::sweepIdleBuffers() {
  for (bool waiting = true; waiting;) {
    sweep_.expires_after(limits_.idleBufferTime);
    co_await sweep_.async_wait(kAwait);
    const auto now = Clock::now();
    waiting = false;
    for (Connection* c : open_) {
      if (c->phase != Phase::idle || c->reader.holdsNothing() ||
          c->endedBy(Interrupt::bufferTakenBack)) {
        continue;
      }
      if (now - c->phaseSince < limits_.idleBufferTime) {
        waiting = true;
        continue;
      }
      c->interrupt(Interrupt::bufferTakenBack);
    }
  }
  sweeping_ = false;
}

Connection* EventLoop::leastProgress(std::optional<RoomClaim>* claim) const {
  const auto now = Clock::now();
  Connection* first = nullptr;
  std::optional<RoomClaim> best;
  for (Connection* c : open_) {
    if (c->evicted()) continue;
    const std::optional<RoomClaim> its = roomClaim(c->standing(), now, limits_);
    if (its && (!best || closesBefore(*its, *best))) {
      best = its;
      first = c;
    }
  }
  if (claim != nullptr) *claim = best;
  return first;
}

Connection* EventLoop::longestIn(Phase phase) const {
  Connection* first = nullptr;
  for (Connection* c : open_) {
    if (c->phase == phase && !c->evicted() && !c->endedBy(Interrupt::handshakeRoom) &&
        (first == nullptr || c->phaseSince < first->phaseSince)) {
      first = c;
    }
  }
  return first;
}

bool EventLoop::handshakeMayStart() {
  if (handshakes_ >= limits_.handshakes) {
    Connection* oldest = longestIn(Phase::handshake);
    if (oldest == nullptr || Clock::now() - oldest->phaseSince < limits_.progressGrace) {
      return false;
    }
    // It leaves the count when its handshake ends, cancelled.
    counted_.fetch_sub(1);
    oldest->interrupt(Interrupt::evicted);
  }
  ++handshakes_;
  return true;
}

void EventLoop::handshakeOver() {
  --handshakes_;
  // A stopped loop is going: its connections are not to be woken (some may
  // be gone already).
  if (queued_ == 0 || io_.stopped()) return;
  if (Connection* first = longestIn(Phase::queued)) first->interrupt(Interrupt::handshakeRoom);
}

EventLoop::Clock::time_point EventLoop::handshakeRoomAt() const {
  const Connection* oldest = longestIn(Phase::handshake);
  // None left to close: those closed end soon, each waking one queued.
  return (oldest != nullptr ? oldest->phaseSince : Clock::now()) + limits_.progressGrace;
}

std::optional<RoomClaim> EventLoop::firstToClose() const {
  std::optional<RoomClaim> claim;
  leastProgress(&claim);
  return claim;
}

bool EventLoop::closeForRoom() {
  Connection* c = leastProgress(nullptr);
  if (c == nullptr) return false;
  counted_.fetch_sub(1);
  c->interrupt(Interrupt::evicted);
  return true;
}

}  // namespace ordivex
