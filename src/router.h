// The router: exact matches on the percent-decoded path, a 307 to the clean
// form for a path that is not clean, and the plain-text 404.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http_types.h"
#include "request_target.h"

namespace ordivex {

using Handler = std::function<void(const Request&, Response&)>;

// Whatever a handler must keep until its reply has gone out, such as a lock
// that admits one request at a time. The server drops it right after writing
// the reply, whether the write succeeded or not, on the handler's own thread.
using ReplyHold = std::shared_ptr<void>;
using HoldingHandler = std::function<ReplyHold(const Request&, Response&)>;

class Router {
 public:
  void add(std::string path, Handler handler);
  void addHolding(std::string path, HoldingHandler handler);

  // Answers the request whose target has already been parsed. The result is
  // the handler's hold, to be dropped once the reply has been written.
  [[nodiscard]] ReplyHold dispatch(const Request& req, const RequestTarget& target,
                                   Response& res) const;

 private:
  struct Route {
    std::string path;
    HoldingHandler handler;
  };
  std::vector<Route> routes_;
};

}  // namespace ordivex
