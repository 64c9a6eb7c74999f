/*
 * Ends a connection's waits from outside. An interrupt is recorded first, and the socket and timer
 * are cancelled only when the present phase is one that it ends. Deadlines take the same path:
 * setDeadline arms the watchdog, whose handler calls interrupt once the deadline has passed.
 */
#include "transport/connection.h"

#include "transport/event_loop.h"

namespace ordivex {

namespace beast = boost::beast;

namespace {

// Whether an interrupt ends a wait of the phase.
bool ends(Interrupt why, Phase phase) {
  switch (why) {
    case Interrupt::none:
      return false;
    case Interrupt::deadline:
    case Interrupt::evicted:
      return true;
    case Interrupt::bufferTakenBack:
      return phase == Phase::idle;
    case Interrupt::streamWake:
      return phase == Phase::streaming;
    case Interrupt::replyReady:
      return phase == Phase::awaiting;
    case Interrupt::handshakeRoom:
      return phase == Phase::queued;
  }
  return false;
}

}  // namespace

Connection::Connection(boost::asio::ip::tcp::socket s, EventLoop& owner)
    : socket(std::move(s)),
      timer(socket.get_executor()),
      loop(owner),
      reader(owner.limits()),
      watchdog_(socket.get_executor()) {}

void Connection::interrupt(Interrupt why) {
  // An eviction is final: a later reason must not overwrite it, or take would clear it.
  if (interrupted == Interrupt::evicted || phase == Phase::ended) return;
  interrupted = why;
  if (why == Interrupt::evicted) {
    // Every wait from now on ends at once, on either side.
    beast::error_code ignored;
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  }
  if (ends(why, phase)) cancelWait();
}

Interrupt Connection::take() {
  const Interrupt why = interrupted;
  if (why != Interrupt::evicted) interrupted = Interrupt::none;
  return why;
}

void Connection::cancelWait() {
  beast::error_code ignored;
  socket.cancel(ignored);
  timer.cancel();
}

void Connection::setDeadline(Clock::time_point at) {
  deadline_ = at;
  // Armed for 10 s and moved to 30 s, the timer stays and rearms on waking; moved to 5 s, it is
  // armed anew.
  if (at < armedFor_) arm(at);
}

void Connection::arm(Clock::time_point at) {
  armedFor_ = at;
  watchdog_.expires_at(at);  // a wait already set ends as cancelled: its arming is stale
  // The weak pointer lets the connection go while a wait is pending; the count rejects a handler
  // already queued when a newer arming replaced it.
  watchdog_.async_wait([weak = weak_from_this(), armed = ++arming_](const beast::error_code&) {
    const auto c = weak.lock();
    if (c && c->arming_ == armed) c->watchdogWoke();
  });
}

void Connection::watchdogWoke() {
  // Nothing is armed now, so the next finite deadline arms again.
  armedFor_ = Clock::time_point::max();
  if (phase == Phase::ended || deadline_ == Clock::time_point::max()) return;
  if (deadline_ > Clock::now()) {
    arm(deadline_);
    return;
  }
  deadline_ = Clock::time_point::max();
  interrupt(Interrupt::deadline);
}

void Connection::stopWatchdog() { watchdog_.cancel(); }

}  // namespace ordivex
