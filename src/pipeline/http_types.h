// The request and response types of the HTTP service, and what the request
// pipeline hands each handler.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <functional>
#include <string_view>

#include "pipeline/request_target.h"

namespace ordivex {

namespace http = boost::beast::http;

// Requests carry no body: the server reads it and throws it away.
using Request = http::request<http::empty_body>;
using Response = http::response<http::string_body>;

// Runs once the reply has been written, whether the write succeeded or not,
// on the thread that wrote it. On an abnormal way out it is destroyed without
// being run, so what it captures (a lock, say) is released either way.
using AfterWrite = std::function<void()>;

// Tells, without blocking, whether the client has gone: its connection has
// reached its end or been reset. Data it has sent (a next request) is not
// a sign that it has gone. Once gone, it stays gone.
using ClientGone = std::function<bool()>;

// Writes the next bytes of a streamed body; false once they could not be
// written (the client has gone).
using StreamWrite = std::function<bool(std::string_view bytes)>;

// A body written bit by bit after the header block, on the connection's
// thread, instead of a body known in advance: the reply has no
// Content-Length and the connection closes when the writer returns.
using StreamBody = std::function<void(const StreamWrite& write)>;

// One request as the pipeline hands it to a handler.
struct RequestContext {
  const Request& request;
  const RequestTarget& target;  // parsed once, by the pipeline
  ClientGone clientGone;        // never empty
  AfterWrite afterWrite;        // empty, or set by the handler
  StreamBody streamBody;        // empty, or set by a handler that streams
  // Set by a handler whose client has gone: no reply is written and the
  // connection is closed (afterWrite still runs).
  bool noReply = false;
};

}  // namespace ordivex
