// The start of a connection: its first byte, looked at without taking it,
// tells a TLS handshake (then served over TLS) from plain HTTP.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>

#include "transport/connection.h"

namespace ordivex {

// Whether the connection's first byte (or its end, or a failure) is there:
// when it is, the connection's transport is decided by it. With none yet
// the connection stays undecided.
bool firstByteCame(Connection& c);

enum class Start {
  serve,  // plain HTTP, or TLS with its handshake done
  park,   // no byte yet: park until one comes
  end,    // the handshake failed, or TLS was asked for and there is none
};

// Decides the connection's transport from its first byte; over TLS,
// performs the handshake within the header time.
boost::asio::awaitable<Start> startSession(Connection& c);

}  // namespace ordivex
