// One event loop of the server: the connections it serves (each only ever
// touched on its thread), their start and parking, the return of idle
// connections' read buffers, and its share of the cap on connections.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <optional>

#include "pipeline/router.h"
#include "transport/connection.h"
#include "transport/connection_cap.h"
#include "transport/server_limits.h"
#include "transport/tls_session.h"

namespace ordivex {

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;

  EventLoop(boost::asio::io_context& io, const Router& router, const ServerLimits& limits,
            TlsContext* tls)
      : io_(io), router_(router), limits_(limits), tls_(tls), sweep_(io) {}

  const Router& router() const { return router_; }
  const ServerLimits& limits() const { return limits_; }
  TlsContext* tls() const { return tls_; }  // none: a connection that starts TLS is closed
  boost::asio::io_context::executor_type executor() const { return io_.get_executor(); }

  // Opens a connection on the socket, accepted at `accepted`, and serves it.
  void open(boost::asio::ip::tcp::socket socket, Clock::time_point accepted);

  // The connection waits, idle and without a coroutine, for its client's
  // next bytes; they start its coroutine again. Its end, its eviction or
  // its idle deadline (`until`) ends it.
  void park(std::shared_ptr<Connection> self, Clock::time_point until);

  // The connection is over: it leaves the open connections.
  void end(Connection& c);

  // Sees to it that a connection idle with its read buffer gives it back
  // once idle for the limits' idleBufferTime. The sweep runs only while
  // such connections exist: an idle service has no timer.
  void sweepIdleBuffersSoon();

  // What the cap on connections counts of this loop's: its connections,
  // less those closed to make room, plus those handed to it and not open
  // yet. Read from any thread.
  std::size_t counted() const { return counted_.load(); }
  // A connection is handed to this loop (from the accepting loop).
  void charge() { counted_.fetch_add(1); }
  // Called on this loop's thread whenever a connection ends.
  void onLeave(std::function<void()> call) { onLeave_ = std::move(call); }

  // A TLS handshake is to start: true when it may (it is then counted
  // until handshakeOver), after closing the oldest under way when they are
  // as many as the limits allow and that one has had its grace; false when
  // none may be closed for it: the connection then queues (Phase::queued)
  // until handshakeOver wakes the oldest queued (Interrupt::handshakeRoom)
  // or handshakeRoomAt comes, and asks again.
  bool handshakeMayStart();
  void handshakeOver();
  // A connection enters the queue (true) or leaves it.
  void handshakeQueued(bool in) { in ? ++queued_ : --queued_; }
  // When the oldest handshake under way will have had its grace.
  Clock::time_point handshakeRoomAt() const;

  // On this loop's thread: the claim of its connection that would be
  // closed first to make room, if any may be.
  std::optional<RoomClaim> firstToClose() const;
  // On this loop's thread: closes that connection; false when none may be.
  bool closeForRoom();

 private:
  // Starts the connection's coroutine; `woke`: after parking, bytes (or the
  // end) have come.
  void spawn(std::shared_ptr<Connection> self, bool woke);
  boost::asio::awaitable<void> sweepIdleBuffers();
  Connection* leastProgress(std::optional<RoomClaim>* claim) const;
  // The connection longest in `phase`, of those not closed to make room
  // and (queued) not woken already: each wake is for another.
  Connection* longestIn(Phase phase) const;

  boost::asio::io_context& io_;
  const Router& router_;
  const ServerLimits& limits_;
  TlsContext* tls_;
  std::list<Connection*> open_;  // in the order they came
  // The most connections open at once since the memory was last given back.
  std::size_t peak_ = 0;
  std::atomic<std::size_t> counted_{0};
  std::function<void()> onLeave_;
  boost::asio::steady_timer sweep_;
  bool sweeping_ = false;
  std::size_t handshakes_ = 0;  // under way
  std::size_t queued_ = 0;      // waiting to start
};

}  // namespace ordivex
