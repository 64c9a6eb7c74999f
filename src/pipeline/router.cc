#include "pipeline/router.h"

#include <string>

#include "pipeline/pipeline_texts.h"

namespace ordivex {

void Router::add(std::string path, Handler handler) {
  routes_.push_back({std::move(path), std::move(handler)});
}

bool Router::dispatch(RequestContext& ctx, Response& res) const {
  const RequestTarget& target = ctx.target;
  if (!isCleanRequestPath(target.path)) {
    const std::string clean = cleanRequestPath(target.path);
    std::string location = escapePathForLocation(clean);
    if (!target.rawQuery.empty()) {
      location.push_back('?');
      location.append(target.rawQuery);
    }
    if (location.size() > kMaxLocation) return false;
    res.result(http::status::temporary_redirect);
    res.set(http::field::location, location);
    res.body().clear();
    return true;
  }
  for (const auto& route : routes_) {
    if (route.path == target.path) {
      route.handler(ctx, res);
      return true;
    }
  }
  res.result(http::status::not_found);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = std::string(kNotFoundBody);
  return true;
}

}  // namespace ordivex
