// The router: exact matches on the percent-decoded path, a 307 to the clean
// form for a path that is not clean, and the plain-text 404.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http_types.h"

namespace ordivex {

// A handler answers into the response; it may leave work for after the
// reply has been written in ctx.afterWrite.
using Handler = std::function<void(RequestContext& ctx, Response& res)>;

class Router {
 public:
  void add(std::string path, Handler handler);

  // Answers the request whose target the pipeline has parsed.
  void dispatch(RequestContext& ctx, Response& res) const;

 private:
  struct Route {
    std::string path;
    Handler handler;
  };
  std::vector<Route> routes_;
};

}  // namespace ordivex
