// The router: exact matches on the percent-decoded path, a 307 to the clean
// form for a path that is not clean, and the plain-text 404.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/http_types.h"

namespace ordivex {

// Longest Location the router writes.
inline constexpr std::size_t kMaxLocation = 60 * 1024;

}  // namespace ordivex

namespace ordivex {

// A handler answers into the response, never waiting: it may leave work for
// after the reply has been written in ctx.afterWrite, or a wait (a card, a
// dialog) in ctx.pending whose finish answers.
using Handler = std::function<void(RequestContext& ctx, Response& res)>;

class Router {
 public:
  void add(std::string path, Handler handler);

  // Answers the request whose target the pipeline has parsed. False, with
  // res untouched, when the path is not clean and its clean form is too long
  // for a Location header: the HTTP layer answers that (414).
  bool dispatch(RequestContext& ctx, Response& res) const;

 private:
  struct Route {
    std::string path;
    Handler handler;
  };
  std::vector<Route> routes_;
};

}  // namespace ordivex
