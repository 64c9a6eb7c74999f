// The HTTP/1.1 server on the loopback address: a listener, one thread per
// connection, persistent connections and no time-outs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "router.h"

namespace ordivex {

// Largest request header block accepted; a larger one gets 431. Browsers send
// every cookie set for localhost by any local development server, so this
// is far above what a request of the service itself needs.
inline constexpr std::size_t kHeaderLimit = 1 << 20;

// Serves the requests of one connection, one after another, until the peer
// closes it or a reply ends it.
void serveConnection(boost::asio::ip::tcp::socket& socket, const Router& router);

// Listens on 127.0.0.1:port and serves forever. When listening fails it
// writes the fatal line and ends the process with status 1.
[[noreturn]] void serve(std::int64_t port, const Router& router);

// A pause written as Go writes durations: "5ms", "1s", "1.5s".
std::string formatPause(std::chrono::milliseconds pause);

// The pause after n consecutive temporary accept failures (n >= 1): 5 ms,
// doubled each time, at most 1 s.
std::chrono::milliseconds acceptPause(int failures);

}  // namespace ordivex
