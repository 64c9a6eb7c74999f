// Accepting connections for the event loops, under the cap on connections:
// each accepted connection goes to the loop that holds fewer; past the cap,
// the connection making the least progress in any loop is closed to make
// room (connection_cap.h), and with none that may be closed, accepting
// waits until one ends. A temporary accept failure pauses it (5 ms,
// doubling up to 1 s), with a log line.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <vector>

#include "base/expected.h"
#include "transport/event_loop.h"
#include "transport/http_listener.h"
#include "transport/server_limits.h"

namespace ordivex {

class AcceptLoop {
 public:
  // Accepts on acceptIo's thread, under the cap of limits.connections.
  AcceptLoop(boost::asio::io_context& acceptIo, const ServerLimits& limits);

  // A loop to hand connections to.
  void add(EventLoop& loop);

  // Accepts on the listener until accepting fails for good: the failure.
  boost::asio::awaitable<Error> run(Listener& listener);

 private:
  std::size_t total() const;
  EventLoop& fewest() const;
  // Makes room under the cap for one more connection.
  boost::asio::awaitable<void> makeRoom();

  boost::asio::io_context& io_;
  std::vector<EventLoop*> loops_;
  std::size_t cap_;
  // With none to close, how long before looking again: a connection under
  // way may fall under the floor rate once it has had its grace.
  std::chrono::steady_clock::duration recheck_;
  boost::asio::steady_timer room_;  // a connection ended
  int roomWaiters_ = 0;
  std::atomic<bool> waiting_{false};
};

}  // namespace ordivex
