/*
 * Checks the host and origin of a request and writes the headers and JSON replies that the
 * handlers share. A handler calls commonOpening first and stops when it returns true. The host is
 * checked there before the preflight is answered, so OPTIONS with a bad host gets 421 and not 204.
 * Both kinds of reply pass through setCORS, which names the origin only if the settings allow it.
 */
#include "endpoints/guards.h"

#include <boost/beast/core/string.hpp>

#include <string>

#include "base/json_writer.h"
#include "endpoints/endpoint_texts.h"

namespace ordivex {

namespace {

// A repeated field counts by its first value, and a missing one reads as empty. The view points
// into req and is valid only as long as that field is.
template <class Name>
std::string_view firstField(const Request& req, Name name) {
  const auto it = req.find(name);
  if (it == req.end()) return {};
  return {it->value().data(), it->value().size()};
}

}  // namespace

std::string_view requestOrigin(const Request& req) { return firstField(req, http::field::origin); }

std::string_view requestHost(const Request& req, const RequestTarget& target) {
  if (target.absoluteForm && !target.authority.empty()) return target.authority;
  return firstField(req, http::field::host);
}

bool hostAllowed(const Request& req, const RequestTarget& target, const Settings& settings) {
  const std::string_view host = requestHost(req, target);
  // The port is compared as text: with 8788 the host must be exactly 14 bytes long, so
  // "localhost:08788" fails. The length test comes first because substr(10) throws on a shorter
  // host.
  const std::string port = std::to_string(settings.listenPort);
  // "127.0.0.1:" and "localhost:" are both 10 bytes long.
  if (host.size() != 10 + port.size() || host.substr(10) != port) return false;
  const std::string_view name = host.substr(0, 10);
  return name == "127.0.0.1:" || boost::beast::iequals(name, "localhost:");
}

bool originAllowed(std::string_view origin, const Settings& settings) {
  return settings.allows(origin);
}

void setCORS(Response& res, std::string_view origin, const Settings& settings) {
  // Set for refused origins too, since the reply depends on the origin in either case.
  res.set(http::field::vary, "Origin");
  res.set(http::field::cache_control, "no-store");
  if (!origin.empty() && originAllowed(origin, settings)) {
    res.set(http::field::access_control_allow_origin, origin);
    res.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
    res.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
  }
}

void setPrivateNetwork(Response& res, const Request& req, std::string_view origin,
                       const Settings& settings) {
  if (firstField(req, std::string_view("Access-Control-Request-Private-Network")) == "true" &&
      !origin.empty() && originAllowed(origin, settings)) {
    res.set("Access-Control-Allow-Private-Network", "true");
  }
}

void writeJSON(Response& res, std::string_view origin, unsigned status, std::string_view json,
               const Settings& settings) {
  setCORS(res, origin, settings);
  res.set(http::field::content_type, "application/json; charset=utf-8");
  res.result(status);
  std::string& body = res.body();
  body.reserve(json.size() + 1);
  body.assign(json);
  body.push_back('\n');
}

bool commonOpening(const RequestContext& ctx, Response& res, const Settings& settings) {
  const Request& req = ctx.request;
  if (!hostAllowed(req, ctx.target, settings)) {
    // The empty origin keeps the allow headers off this reply, even when the request's own origin
    // is allowed.
    writeJSON(res, {}, 421, jsonObject1("error", kErrorBadHost), settings);
    return true;
  }
  if (req.method() == http::verb::options) {
    const std::string_view origin = requestOrigin(req);
    setCORS(res, origin, settings);
    setPrivateNetwork(res, req, origin, settings);
    res.result(204);
    res.body().clear();
    return true;
  }
  return false;
}

}  // namespace ordivex
