#include "pipeline/request_pipeline.h"

#include <ctime>
#include <string>

namespace ordivex {

namespace {

// "Date" header value for now, recomputed at most once a second per thread.
std::string_view httpDate() {
  thread_local std::time_t cachedAt = -1;
  thread_local char text[40];
  thread_local std::size_t size = 0;
  const std::time_t now = std::time(nullptr);
  if (now != cachedAt) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    size = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cachedAt = now;
  }
  return {text, size};
}

bool bodyAllowed(unsigned status) { return status >= 200 && status != 204 && status != 304; }

}  // namespace

Reply plainErrorReply(http::status status) {
  Reply reply;
  reply.response = Response{status, 11};
  Response& res = reply.response;
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::connection, "close");
  res.body() = std::to_string(static_cast<unsigned>(status)) + " " +
               std::string(http::obsolete_reason(status));
  res.content_length(res.body().size());
  return reply;
}

namespace {

// Takes what the handler left in ctx into the reply, then finishes it: the
// Date, the length, HEAD, and whether the connection serves another request.
Reply finishReply(const Request& req, bool keepAlive, RequestContext& ctx, Reply reply) {
  Response& res = reply.response;
  reply.afterWrite = std::move(ctx.afterWrite);
  reply.streamBody = std::move(ctx.streamBody);
  if (ctx.noReply) {
    reply.noReply = true;
    return reply;  // keepOpen stays false: the connection closes
  }
  // A streamed body ends with the connection: no length, no next request.
  const bool streamed = reply.streamBody != nullptr && req.method() != http::verb::head;
  if (!streamed) reply.streamBody = nullptr;
  reply.keepOpen = keepAlive && !streamed;
  res.keep_alive(reply.keepOpen);
  res.set(http::field::date, httpDate());
  if (streamed) {
    res.body().clear();
  } else if (bodyAllowed(res.result_int())) {
    res.content_length(res.body().size());
  } else {
    res.body().clear();
  }
  reply.headersOnly = req.method() == http::verb::head;
  return reply;
}

}  // namespace

Reply respond(const Request& req, bool keepAlive, const Router& router,
              const ClientGone& clientGone) {
  const auto hosts = req.count(http::field::host);
  const std::string_view rawTarget(req.target().data(), req.target().size());
  const bool star = rawTarget == "*";
  if ((req.version() >= 11 && hosts == 0) || hosts > 1 ||
      (star && req.method() != http::verb::options)) {
    return plainErrorReply(http::status::bad_request);
  }
  // "OPTIONS *" asks about the server as a whole: an empty 200.
  Expected<RequestTarget> target = star ? RequestTarget{} : parseRequestTarget(rawTarget);
  if (!target) return plainErrorReply(http::status::bad_request);

  Reply reply;
  reply.response = Response{http::status::ok, 11};
  RequestContext ctx{req, *target, clientGone, {}, {}};
  if (!star) {
    if (!router.dispatch(ctx, reply.response)) return plainErrorReply(http::status::uri_too_long);
    if (ctx.pending) {
      // The handler waits: what it has set so far (a lock in afterWrite)
      // travels with the wait.
      reply.pending = std::move(ctx.pending);
      reply.afterWrite = std::move(ctx.afterWrite);
      return reply;
    }
  }
  return finishReply(req, keepAlive, ctx, std::move(reply));
}

Reply resume(const Request& req, bool keepAlive, Reply waiting, const ClientGone& clientGone) {
  const std::shared_ptr<Pending> pending = std::move(waiting.pending);
  // The target parsed as respond parsed it, which accepted it.
  const std::string_view rawTarget(req.target().data(), req.target().size());
  const Expected<RequestTarget> target = parseRequestTarget(rawTarget);
  const RequestTarget none;
  RequestContext ctx{req, target ? *target : none, clientGone, std::move(waiting.afterWrite), {}};
  if (pending && pending->finish) pending->finish(ctx, waiting.response);
  ctx.pending = nullptr;  // one wait per request
  return finishReply(req, keepAlive, ctx, std::move(waiting));
}

}  // namespace ordivex
