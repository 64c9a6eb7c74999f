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

Reply respond(const Request& req, bool keepAlive, const Router& router, ClientGone clientGone) {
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
  Response& res = reply.response;
  if (!star) {
    RequestContext ctx{req, *target, std::move(clientGone), {}, {}};
    if (!router.dispatch(ctx, res)) return plainErrorReply(http::status::uri_too_long);
    reply.afterWrite = std::move(ctx.afterWrite);
    reply.streamBody = std::move(ctx.streamBody);
    if (ctx.noReply) {
      reply.noReply = true;
      return reply;  // keepOpen stays false: the connection closes
    }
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

}  // namespace ordivex
