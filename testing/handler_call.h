// Calls a handler as the pipeline and the server do, for the handler tests:
// a request made from its method, target and header fields, its target
// parsed, a probe on the client, then the handler and, for a reply that
// waits, the wait and its finish on the calling thread.
//
//   HandlerCall call("GET", "/eid", {{"Host", "127.0.0.1:8788"}});
//   const Response& res = call.run(handleEid, service);
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/http_types.h"
#include "pipeline/request_target.h"
#include "testing/test_request.h"
#include "testing/test_service.h"

namespace ordivex::testing {

// One request handed to a handler: the context refers to the request and
// its target, so a call stays where it was made.
struct HandlerCall {
  explicit HandlerCall(
      Request req, ClientGone gone = [] { return false; })
      : request(std::move(req)),
        target(*parseRequestTarget({request.target().data(), request.target().size()})),
        clientGone(std::move(gone)),
        ctx{request, target, clientGone, {}, {}} {}
  HandlerCall(
      std::string_view method, std::string_view path, const Fields& fields = {},
      ClientGone gone = [] { return false; })
      : HandlerCall(makeRequest(method, path, fields), std::move(gone)) {}
  HandlerCall(const HandlerCall&) = delete;
  HandlerCall& operator=(const HandlerCall&) = delete;

  // handler(ctx, response, args...), then what it left waiting run as the
  // server runs it; the reply.
  template <class Handler, class... Args>
  Response& run(Handler&& handler, Args&&... args) {
    std::forward<Handler>(handler)(ctx, response, std::forward<Args>(args)...);
    settle(ctx, response);
    return response;
  }

  Request request;
  RequestTarget target;
  ClientGone clientGone;
  RequestContext ctx;
  Response response;
};

}  // namespace ordivex::testing
