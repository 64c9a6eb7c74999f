// One connection of the server: its socket, its request reader, what it is
// doing now (its phase), what ended its last wait (its interrupt), the
// deadline of that wait and the watchdog that enforces it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>

#include "transport/connection_cap.h"
#include "transport/request_reader.h"
#include "transport/tls_session.h"

namespace ordivex {

class EventLoop;

// What ended a connection's wait (or is to end the next one) from outside
// the wait itself.
enum class Interrupt : unsigned char {
  none,
  deadline,         // the wait's deadline passed
  evicted,          // closed to make room; every later wait ends at once
  bufferTakenBack,  // idle with its read buffer too long: the buffer goes back
  streamWake,       // a stream's next step is due now
  replyReady,       // the reply a handler left waiting is ready
  handshakeRoom,    // a queued handshake may try to start again
};

// Whether the connection's first byte has been looked at, and what it said.
enum class Transport : unsigned char { undecided, plain, tls };

struct Connection : std::enable_shared_from_this<Connection> {
  using Clock = std::chrono::steady_clock;

  Connection(boost::asio::ip::tcp::socket s, EventLoop& owner);

  // Enters a phase: its progress is counted from now.
  void enter(Phase next, Clock::time_point at = Clock::now()) {
    phase = next;
    phaseSince = at;
    phaseBytes = 0;
  }
  // Bytes the phase has moved (read or written).
  void progressed(std::size_t n) { phaseBytes += n; }
  Standing standing() const { return {phase, phaseSince, phaseBytes}; }

  // Ends the connection's current wait for `why`, when the wait is one that
  // `why` ends (a wake of a stream does not cut the write of its step, say):
  // cancels the socket's operation and the connection's timer. Otherwise
  // `why` is kept for the next wait to see. An eviction is never undone.
  void interrupt(Interrupt why);
  // What ended the last wait, taken: the next one starts afresh (an
  // eviction stays).
  Interrupt take();

  // Starts `op`, a wait of the connection, with its deadline, and gives it
  // to be awaited: when the deadline passes first, op's operation is
  // cancelled and the interrupt says `deadline`. An evicted connection's op
  // fails at once: its socket is shut down. An interrupt left from a wait
  // that had ended anyway is dropped; a stream's wake stays for the stream
  // to see once its step is written. The deadline stays until the next
  // wait sets its own (or the connection parks or ends): between two waits
  // there is nothing it could cut, since every wait of a connection starts
  // here, and leaving it costs no coroutine around each wait.
  template <class Op>
  auto within(Clock::time_point deadline, Op op) -> decltype(op()) {
    dropStaleInterrupt();
    setDeadline(deadline);
    return op();
  }

  // Whether the last wait was ended by `why`.
  bool endedBy(Interrupt why) const { return interrupted == why; }
  bool evicted() const { return interrupted == Interrupt::evicted; }
  void dropStaleInterrupt() {
    if (interrupted != Interrupt::evicted && interrupted != Interrupt::streamWake) {
      interrupted = Interrupt::none;
    }
  }
  // The connection has ended: no deadline wakes it any more.
  void stopWatchdog();
  // The deadline of a wait that is no coroutine's (a parked connection's):
  // when it passes, the interrupt says `deadline` and the wait is cancelled.
  void setDeadline(Clock::time_point at);

  boost::asio::ip::tcp::socket socket;
  // Wakes a wait on time alone (a stream's next step, a reply's wait).
  boost::asio::steady_timer timer;
  EventLoop& loop;
  RequestReader reader;
  Phase phase = Phase::idle;
  Clock::time_point phaseSince{};
  std::size_t phaseBytes = 0;
  Interrupt interrupted = Interrupt::none;
  Transport transport = Transport::undecided;
  // The client's end of stream or reset, seen while a reply waited or a
  // stream ran (read by handlers through clientGone).
  std::atomic<bool> gone{false};
  std::list<Connection*>::iterator place;  // among its loop's connections
  // Set once the first byte asked for TLS: every byte then goes through it.
  std::unique_ptr<TlsSession> tls;
  // The handshake's time, which counts in its first request's header time.
  std::chrono::milliseconds handshakeTime{0};

 private:
  // The watchdog: a timer with a plain handler, not a coroutine, that
  // sleeps until the deadline it was set for; a deadline that comes sooner
  // sets it again, a later one it finds when it wakes. It costs a
  // connection a few bytes, and an idle service no wake-up.
  void arm(Clock::time_point at);
  void watchdogWoke();
  void cancelWait();

  boost::asio::steady_timer watchdog_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point armedFor_ = Clock::time_point::max();
  unsigned arming_ = 0;
};

}  // namespace ordivex
