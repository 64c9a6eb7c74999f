// The listening sockets of the server and their accepting, one definition
// per system family (http_listener-posix.cc, http_listener-windows.cc): the
// loopback addresses, which sockets programs started by the service never
// inherit, and how the system names an accept failure.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.h"

namespace ordivex {

struct Listener {
  explicit Listener(boost::asio::io_context& io) : acceptor(io) {}
  boost::asio::ip::tcp::acceptor acceptor;
  std::string address;  // as texts name it: "127.0.0.1:8788", "[::1]:8788"
};

struct Listeners {
  std::unique_ptr<Listener> ipv4;
  std::unique_ptr<Listener> ipv6;  // none when [::1] is not served
};

// Listens on 127.0.0.1:port (0: any free port) and on [::1] at the same
// port when the system has an IPv6 loopback address: a failure there is a
// warning in the log, not an end. The failure on 127.0.0.1 as the fatal
// line words it ("listen tcp 127.0.0.1:8788: bind: ...").
Expected<Listeners> listenOnLoopback(boost::asio::io_context& io, std::uint16_t port);

// One accepted connection, or the failure to accept one.
struct Accepted {
  std::optional<boost::asio::ip::tcp::socket> socket;
  bool passing = false;  // a failure that passes: out of descriptors for now, say
  std::string failure;   // "accept tcp 127.0.0.1:8788: accept4: ..."
};

// Waits, on the listener's executor, for the next connection and accepts
// it: without Nagle's delay and not inherited by programs started later.
// Its socket belongs to `onto`, the event loop that is to serve it.
boost::asio::awaitable<Accepted> acceptNext(Listener& listener,
                                            const boost::asio::any_io_executor& onto);

}  // namespace ordivex
