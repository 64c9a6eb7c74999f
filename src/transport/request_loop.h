// The requests of one connection, one after another: read one within the
// limits, answer it (awaiting what its handler left waiting), write the
// reply or the stream, then the next, until the connection ends or parks.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "transport/connection.h"

namespace ordivex {

// Serves the connection until it ends, or parks it when it is idle;
// `woke`: it was parked, and bytes (or the end) have come.
boost::asio::awaitable<void> serveRequests(std::shared_ptr<Connection> self, bool woke);

}  // namespace ordivex
