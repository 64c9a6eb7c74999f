// The router: exact matches on the percent-decoded path, a 307 to the clean
// form for a path that is not clean, and the plain-text 404.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http_types.h"
#include "request_target.h"

namespace ordivex {

using Handler = std::function<void(const Request&, Response&)>;

class Router {
 public:
  void add(std::string path, Handler handler);

  // Answers the request whose target has already been parsed.
  void dispatch(const Request& req, const RequestTarget& target, Response& res) const;

 private:
  struct Route {
    std::string path;
    Handler handler;
  };
  std::vector<Route> routes_;
};

}  // namespace ordivex
