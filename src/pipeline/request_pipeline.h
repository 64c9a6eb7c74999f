// The service's answer to one request, apart from any socket: the checks of
// the HTTP layer (400), the target parsed once, the dispatch to the route's
// handler, and the finishing of the reply (Date, Content-Length, HEAD, the
// connection's fate). The server reads a request, calls respond, writes the
// reply (or its header block, then its streamed body), then runs its
// afterWrite. Nothing here blocks: work that waits (a card, a dialog) is
// handed back as a Pending that the server awaits.
#pragma once

#include "pipeline/http_types.h"
#include "pipeline/router.h"

namespace ordivex {

// A finished reply and what goes with it.
struct Reply {
  Response response;
  bool headersOnly = false;  // a HEAD request: the header block alone is sent
  bool keepOpen = false;     // the connection serves the next request after it
  AfterWrite afterWrite;     // empty, or the handler's work for after the write
  StreamBody streamBody;     // empty, or the body to write after the header block
  bool noReply = false;      // nothing is written; the connection closes
  // Set when the handler waits: the server awaits it, then calls resume.
  std::shared_ptr<Pending> pending;
};

// A reply of the HTTP layer itself ("400 Bad Request" and the like): plain
// text, and the connection closes after it.
Reply plainErrorReply(http::status status);

// The reply to a request read whole. keepAlive is the parser's judgement of
// the request's connection headers; clientGone is handed to the handler.
// Never waits: a handler that must wait leaves reply.pending, and the reply
// itself comes from resume once that is ready.
Reply respond(const Request& req, bool keepAlive, const Router& router,
              const ClientGone& clientGone);

// The reply to the same request once the wait that respond left in
// waiting.pending is ready or past its limit: its finish answers, then the
// reply is finished as respond finishes one.
Reply resume(const Request& req, bool keepAlive, Reply waiting, const ClientGone& clientGone);

}  // namespace ordivex
