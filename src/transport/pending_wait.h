// Awaiting the reply a handler left waiting (for a card, a dialog) while
// the connection watches its client: what the client sends meanwhile is a
// next request, kept; its leaving gives the wait up.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "pipeline/request_pipeline.h"
#include "transport/connection.h"
#include "transport/request_reader.h"

namespace ordivex {

// Awaits the wait, without blocking the event thread and without a thread
// of its own: the card thread or the dialog's waiter tells the connection's
// executor when it is ready. Bytes the client sends meanwhile go into the
// reader for later; its end of stream or a reset marks it gone and calls
// the pending's abandon.
boost::asio::awaitable<void> awaitPending(Connection& c, RequestReader& reader, Pending& pending);

// Plain HTTP: takes what the client has sent, without waiting, after the
// socket showed itself readable: into the reader when there is one with
// room (a next request, pipelined), else thrown away. False when the client
// has gone: the end of its stream, a reset or another failure.
bool takeWhatCame(Connection& c, RequestReader* reader);

// The client has gone: clientGone says so from now on.
inline void markGone(Connection& c) { c.gone.store(true); }

}  // namespace ordivex
