// The HTTP/1.1 server on the loopback address: a listener on 127.0.0.1 (and
// on [::1] when the system has it) and every connection on an event thread,
// one or two of them (Asio's asynchronous I/O, a coroutine per connection),
// persistent connections within the limits of server_limits.h. A handler that waits
// (for a card, a dialog) leaves a Pending that the connection awaits: the
// card thread or the dialog's waiter tells the connection's event thread
// when it is ready, and no thread is held per request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "base/expected.h"
#include "pipeline/router.h"
#include "transport/server_limits.h"
#include "transport/tcp_socket.h"
#include "transport/tls_session.h"

namespace ordivex {

// Serves the requests of one connection, one after another, until the peer
// closes it, a reply ends it or a limit does: reads a request (request
// reader), answers it with respond (request_pipeline.h), writes the reply,
// then runs the reply's afterWrite. Handlers learn whether the client has
// gone through ctx.clientGone: while a reply waits or a stream runs, the
// connection's pending read sees its end of stream or a reset (over TLS, the
// session's read, which sees its closing alert too; bytes of a next request
// are kept, not taken for a leaving). Runs the connection on the socket's
// io_context, on the calling thread, and returns when it has ended: the
// server's connection as the tests drive it. A connection whose first byte
// is a TLS handshake record is served over TLS with tls, or closed when
// tls is null; any other is plain HTTP.
void serveConnection(boost::asio::ip::tcp::socket& socket, const Router& router,
                     const ServerLimits& limits = {}, TlsContext* tls = nullptr);

// Listens on 127.0.0.1:port and serves on the calling thread, which becomes
// the first event thread and accepts, and on a second event thread that it
// starts when limits.eventThreads (or, when 0, the processors) ask for one
// (without one when no thread can start); also on [::1]:port when the
// system has an IPv6 loopback address (a failure there is a warning, not an
// end). Returns only when listening on 127.0.0.1 or accepting there fails,
// with the failure's text (the caller's fatal line). limits, and tls when
// given, must live as long as the process; connections use tls as
// serveConnection does.
[[nodiscard]] Error serve(std::int64_t port, const Router& router, const ServerLimits& limits = {},
                          TlsContext* tls = nullptr);

// The pause after n consecutive temporary accept failures (n >= 1): 5 ms,
// doubled each time, at most 1 s.
std::chrono::milliseconds acceptPause(int failures);

}  // namespace ordivex
