#include "transport/request_loop.h"

// GCC 12 sees Asio's coroutine frame allocated by aligned_alloc (inlined)
// and freed through the frame's own operator delete (not inlined), which
// frees it with free(), and takes the pair for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <optional>
#include <string>
#include <tuple>

#include "base/process_setup.h"
#include "pipeline/request_pipeline.h"
#include "transport/event_loop.h"
#include "transport/pending_wait.h"
#include "transport/reply_bytes.h"
#include "transport/reply_writer.h"
#include "transport/request_parser.h"
#include "transport/session_start.h"
#include "transport/socket_read.h"

namespace ordivex {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;

namespace {

// What waiting for the first byte of a request gave.
struct FirstBytes {
  bool park = false;  // none: park the connection
  beast::error_code ec;
  std::size_t n = 0;
};

// Waits for the first bytes of a request, by `deadline`. A kept-alive
// client mostly sends its next request at once: it is read into the buffer
// the last one used, which costs no more than the read itself (over TLS,
// the session's read, which holds no buffer of OpenSSL's while it waits);
// when the connection stays idle the loop takes the buffer back, and the
// connection parks. Over TLS, bytes the session already holds need no wait,
// and the rest of a record may still be on its way: the session's read
// waits for it.
asio::awaitable<FirstBytes> awaitFirstBytes(Connection& c, RequestReader& reader,
                                            Clock::time_point deadline, bool& woke) {
  FirstBytes got;
  if (!reader.holdsNothing() && !woke) {
    c.loop.sweepIdleBuffersSoon();
    const auto room = reader.prepare();
    if (c.tls) {
      std::tie(got.ec, got.n) = co_await c.within(deadline, [&] { return c.tls->readSome(room); });
    } else {
      std::tie(got.ec, got.n) =
          co_await c.within(deadline, [&] { return readSome(c.socket, room); });
    }
    if (!c.endedBy(Interrupt::bufferTakenBack)) co_return got;
    got = {};
  }
  // Without a buffer: parks until its client's bytes come, then takes room
  // for them.
  reader.release();
  if (!std::exchange(woke, false) && (!c.tls || !c.tls->holdsInput())) {
    got.park = true;
    co_return got;
  }
  c.enter(Phase::reading);
  const auto room = reader.prepare();
  if (room.size() == 0) {
    got.ec = asio::error::no_buffer_space;
  } else if (c.tls) {
    std::tie(got.ec, got.n) = co_await c.within(deadline, [&] { return c.tls->readSome(room); });
  } else {
    got.n = c.socket.read_some(room, got.ec);
    if (got.ec == asio::error::would_block) got.ec = {};
  }
  co_return got;
}

// Reads the next request within the limits; the outcome as the reader has
// it, or nothing when the connection is to park (idle since phaseSince,
// until its idle deadline).
asio::awaitable<std::optional<ReadResult>> readRequest(Connection& c, RequestParser& parser,
                                                       bool& woke, Clock::time_point& idleUntil) {
  RequestReader& reader = c.reader;
  reader.begin(parser, c.handshakeTime);
  for (;;) {
    const ReadStep step = reader.advance();
    if (step.kind == ReadStep::done) co_return step.result;
    if (step.kind == ReadStep::sendContinue) {
      const bool sent = co_await writeAll(c, "HTTP/1.1 100 Continue\r\n\r\n");
      if (!sent) co_return ReadResult::ended;
      continue;
    }
    beast::error_code ec;
    std::size_t n = 0;
    if (step.onTimeOut == ReadResult::ended) {
      // Idle: no byte of a request yet.
      if (c.phase != Phase::idle) c.enter(Phase::idle);
      const FirstBytes first = co_await awaitFirstBytes(c, reader, step.deadline, woke);
      if (first.park) {
        idleUntil = step.deadline;
        co_return std::nullopt;
      }
      ec = first.ec;
      n = first.n;
    } else {
      if (c.phase != Phase::reading) c.enter(Phase::reading);
      const auto space = reader.prepare();
      if (space.size() == 0) co_return ReadResult::ended;  // full: the reader checks first
      if (c.tls) {
        std::tie(ec, n) = co_await c.within(step.deadline, [&] { return c.tls->readSome(space); });
      } else {
        std::tie(ec, n) =
            co_await c.within(step.deadline, [&] { return readSome(c.socket, space); });
      }
    }
    if (ec) {
      if (c.endedBy(Interrupt::deadline) && ec == asio::error::operation_aborted) {
        co_return step.onTimeOut;
      }
      co_return ReadResult::ended;
    }
    if (c.phase != Phase::reading) c.enter(Phase::reading);
    c.progressed(n);
    reader.commit(n);
  }
}

}  // namespace

asio::awaitable<void> serveRequests(std::shared_ptr<Connection> self, bool woke) {
  Connection& c = *self;
  EventLoop& loop = c.loop;
  struct Leave {
    std::shared_ptr<Connection> c;
    ~Leave() {
      if (c->phase != Phase::parked) c->loop.end(*c);
    }
  } leave{self};

  const ClientGone clientGone = [weak = std::weak_ptr<Connection>(self)] {
    const auto conn = weak.lock();
    return !conn || conn->gone.load();
  };
  RequestReader& reader = c.reader;
  const Router& router = loop.router();
  const ServerLimits& limits = loop.limits();

  const bool deciding = c.transport == Transport::undecided;
  switch (co_await startSession(c)) {
    case Start::serve:
      // A plain connection's first bytes are there; after a handshake a
      // request may be some time coming.
      if (deciding) woke = c.transport == Transport::plain;
      break;
    case Start::park:
      loop.park(std::move(self), c.phaseSince + limits.idleTime);
      co_return;
    case Start::end:
      co_return;
  }
  for (;;) {
    RequestParser parser(limits.headerFields);
    Clock::time_point idleUntil{};
    const std::optional<ReadResult> next = co_await readRequest(c, parser, woke, idleUntil);
    if (!next) {
      loop.park(std::move(self), idleUntil);
      co_return;
    }
    const ReadResult read = *next;
    c.handshakeTime = {};  // spent on the first request alone
    std::optional<http::status> refusal;
    switch (read) {
      case ReadResult::ended:
        co_return;
      case ReadResult::refused:
        refusal = reader.refusal();
        break;
      case ReadResult::timedOut:
        refusal = http::status::request_timeout;
        break;
      case ReadResult::request:
      case ReadResult::bodyTooLarge:
        break;
    }
    if (refusal) {
      // The HTTP layer's plain reply, then the connection closes.
      Reply reply = plainErrorReply(*refusal);
      c.enter(Phase::writing);
      const std::string bytes = serializeReply(reply.response, false);
      const bool sent = co_await writeAll(c, bytes);
      if (sent) co_await lingeringClose(c);
      co_return;
    }
    // A body left unread ends the connection after the reply.
    const bool keepAlive = read == ReadResult::request && parser.keep_alive();
    Reply reply = respond(parser.get(), keepAlive, router, clientGone);
    if (reply.pending) {
      co_await awaitPending(c, reader, *reply.pending);
      reply = resume(parser.get(), keepAlive, std::move(reply), clientGone);
    }
    bool wrote = false;
    if (!reply.noReply) {
      const bool headerOnly = reply.headersOnly || reply.streamBody != nullptr;
      const std::string bytes = serializeReply(reply.response, headerOnly);
      // A reply mostly goes at once: then without a coroutine around it.
      c.enter(Phase::writing);
      std::string_view rest = bytes;
      wrote = c.tls != nullptr || writeWhatFits(c, rest);
      if (wrote && !rest.empty()) wrote = co_await writeAll(c, rest);
      if (wrote && reply.streamBody) co_await writeStream(self, reply);
    }
    if (reply.afterWrite) reply.afterWrite();
    reply.afterWrite = nullptr;
    if (!reply.keepOpen) {
      if (wrote) co_await lingeringClose(c);
      co_return;
    }
    if (!wrote) co_return;
    if (reader.shrink()) giveMemoryBack();
  }
}

}  // namespace ordivex
