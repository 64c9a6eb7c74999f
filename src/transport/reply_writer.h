// Writing to a connection's client: a reply's bytes within the send
// time-out, a stream's steps as they come, and the lingering close after a
// reply.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string_view>

#include "pipeline/request_pipeline.h"
#include "transport/connection.h"

namespace ordivex {

// Writes all of bytes within the send time-out: at once when the socket
// takes them, else waiting, the time-out counted from the last byte taken.
// False when the client is gone or took nothing in time.
boost::asio::awaitable<bool> writeAll(Connection& c, std::string_view bytes);

// Plain HTTP: writes what the socket takes at once, without waiting, and
// leaves the rest in bytes. False when the client is gone.
bool writeWhatFits(Connection& c, std::string_view& bytes);

// After the header block: the stream's steps as they come, until it ends,
// a write fails or the client takes nothing within the send time-out.
boost::asio::awaitable<void> writeStream(std::shared_ptr<Connection> self, Reply& reply);

// Closes after a reply when the peer may still be sending: shut the sending
// side, then drain what arrives for a moment (at most 4 MiB, 2 s, and until
// a quarter second passes without a byte), so the kernel does not reset the
// connection and destroy the reply before the peer has read it.
boost::asio::awaitable<void> lingeringClose(Connection& c);

}  // namespace ordivex
