// The request and response types of the HTTP service, and what the request
// pipeline hands each handler.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pipeline/request_target.h"

namespace ordivex {

namespace http = boost::beast::http;

// A request's body is kept up to kKeptBody bytes (the small JSON of the
// paths that take one); the rest is read and thrown away.
using Request = http::request<http::string_body>;
inline constexpr std::size_t kKeptBody = 16 * 1024;
using Response = http::response<http::string_body>;

// Runs once the reply has been written, whether the write succeeded or not,
// on the server's event thread. On an abnormal way out it is destroyed without
// being run, so what it captures (a lock, say) is released either way.
using AfterWrite = std::function<void()>;

// Tells, without blocking, whether the client has gone: its connection has
// reached its end or been reset, as the server's read saw it while the
// request waited or streamed. Data it has sent (a next request) is not a
// sign that it has gone. Once gone, it stays gone.
using ClientGone = std::function<bool()>;

// One step of a streamed body: the bytes to write now (none at times), then
// either the end of the stream or the time of the next step.
struct StreamStep {
  std::string bytes;
  bool end = false;
  std::chrono::steady_clock::time_point next{};
};

// Asks the server, from any thread, to take the next step of a stream soon,
// before the `next` it was given.
using StreamWake = std::function<void()>;

// A body written bit by bit after the header block, instead of a body known
// in advance. The server calls it on its event thread, where it must never
// block: first once the header block has gone, then at each step's `next`
// (or sooner, once woken) after that step's bytes have been taken by the
// client, until a step ends it or a write fails. The same wake comes with
// every call. The reply has no Content-Length and the connection closes
// after the stream.
using StreamBody = std::function<StreamStep(const StreamWake& wake)>;

struct RequestContext;

// What a handler waits for without holding a thread: a card read, the
// answer in an approval dialog. The handler makes its checks, starts the
// wait and hands it over in ctx.pending instead of answering; the server
// serves other connections meanwhile, watches the client, and once the wait
// is ready (or at its limit) calls finish on its event thread, which
// answers as the handler would have.
struct Pending {
  using Clock = std::chrono::steady_clock;

  // Starts the wait: calls ready once it is over, from any thread (the card
  // thread, a dialog's waiter), quickly. Calls after the first are ignored.
  std::function<void(std::function<void()> ready)> start;
  // finish runs by then at the latest, ready or not.
  Clock::time_point limit = Clock::time_point::max();
  // The client has gone (its connection reached its end or was reset): the
  // wait is given up; ready still comes. May be empty.
  std::function<void()> abandon;
  // Answers into res on the server's event thread, without waiting; it may
  // set ctx.afterWrite, ctx.noReply, and sees the request and ctx.clientGone
  // as the handler did.
  std::function<void(RequestContext& ctx, Response& res)> finish;
};

// One request as the pipeline hands it to a handler.
struct RequestContext {
  const Request& request;
  const RequestTarget& target;  // parsed once, by the pipeline
  // Never empty; the server's own, which lives as long as the connection: a
  // handler that asks later (a wait, a stream) keeps a copy.
  const ClientGone& clientGone;
  AfterWrite afterWrite;  // empty, or set by the handler
  StreamBody streamBody;  // empty, or set by a handler that streams
  // Set by a handler whose client has gone: no reply is written and the
  // connection is closed (afterWrite still runs).
  bool noReply = false;
  // Set by a handler that waits: the reply comes from pending->finish.
  std::shared_ptr<Pending> pending = nullptr;
};

}  // namespace ordivex
