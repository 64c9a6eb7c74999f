// The HTTP/1.1 server on the loopback address: a listener, one thread per
// connection, persistent connections and no time-outs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "expected.h"
#include "router.h"

namespace ordivex {

// Largest request header block accepted; a larger one gets 431. Browsers send
// every cookie set for localhost by any local development server, so this
// is far above what a request of the service itself needs.
inline constexpr std::size_t kHeaderLimit = 1 << 20;

// Serves the requests of one connection, one after another, until the peer
// closes it or a reply ends it: reads a request, answers it with respond
// (request_pipeline.h), writes the reply, then runs the reply's afterWrite.
// Handlers learn whether the client has gone through clientHasGone.
void serveConnection(boost::asio::ip::tcp::socket& socket, const Router& router);

// A connected socket as the system names it: a descriptor on POSIX systems, a
// SOCKET handle on Windows.
using NativeSocket = boost::asio::ip::tcp::socket::native_handle_type;

// Whether the peer of the connected socket fd has gone, without blocking and
// without taking anything from the socket: the end of its stream or a reset
// is gone; data waiting to be read (a next request) is not. One definition
// per system family (http_listener-posix.cc, http_listener-windows.cc), as
// are drainReceived and serve.
bool clientHasGone(NativeSocket fd);

// After the sending side is shut: reads and throws away what the peer still
// sends, for a moment (250 ms without data) and at most 4 MiB.
void drainReceived(NativeSocket fd);

// Listens on 127.0.0.1:port and serves, each connection on a thread of its
// own. Returns only when listening or accepting fails, with the failure's
// text (the caller's fatal line).
[[nodiscard]] Error serve(std::int64_t port, const Router& router);

// A pause written as Go writes durations: "5ms", "1s", "1.5s".
std::string formatPause(std::chrono::milliseconds pause);

// The pause after n consecutive temporary accept failures (n >= 1): 5 ms,
// doubled each time, at most 1 s.
std::chrono::milliseconds acceptPause(int failures);

}  // namespace ordivex
