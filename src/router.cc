/*
 * Keeps one list of routes whose handlers return a ReplyHold, and passes that value from the
 * matching handler to the caller of dispatch. The redirect and the 404 are complete at once and
 * return a default one.
 */
#include "router.h"

namespace ordivex {

void Router::add(std::string path, Handler handler) {
  // Wraps a plain handler so that it fits the same list; its reply never holds anything.
  addHolding(std::move(path), [h = std::move(handler)](const Request& req, Response& res) {
    h(req, res);
    return ReplyHold{};
  });
}

void Router::addHolding(std::string path, HoldingHandler handler) {
  routes_.push_back({std::move(path), std::move(handler)});
}

ReplyHold Router::dispatch(const Request& req, const RequestTarget& target, Response& res) const {
  const std::string clean = cleanRequestPath(target.path);
  // Comes before the route search: "//health" is redirected to "/health" and not matched here.
  if (clean != target.path) {
    std::string location = escapePathForLocation(clean);
    if (!target.rawQuery.empty()) {
      location.push_back('?');
      location.append(target.rawQuery);
    }
    res.result(http::status::temporary_redirect);
    res.set("Location", location);
    res.body().clear();
    return {};
  }
  for (const auto& route : routes_) {
    if (route.path == target.path) return route.handler(req, res);
  }
  res.result(http::status::not_found);
  res.set("Content-Type", "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = "404 page not found\n";
  return {};
}

}  // namespace ordivex
