/*
 * Decides whether a request is addressed to this service and which web origins may read its
 * answers. commonOpening checks the host first and then answers OPTIONS itself; other requests are
 * left to the caller. The CORS headers that grant access are set only for a non-empty origin that
 * the settings allow.
 */
#include "guards.h"

#include <boost/beast/core/string.hpp>

#include <string>

#include "json_writer.h"
#include "request_target.h"

namespace ordivex {

namespace {

// A missing field gives an empty view. Otherwise the view points into req, which must stay alive
// and unchanged while it is used.
std::string_view firstField(const Request& req, std::string_view name) {
  const auto it = req.find(name);
  if (it == req.end()) return {};
  return {it->value().data(), it->value().size()};
}

}  // namespace

std::string_view requestOrigin(const Request& req) { return firstField(req, "Origin"); }

// For a target in absolute form, the authority in it wins over the Host field, as HTTP requires.
std::string_view requestHost(const Request& req) {
  const std::string_view target(req.target().data(), req.target().size());
  if (!target.empty() && target.front() != '/') {
    RequestTarget t;
    if (parseRequestTarget(target, t) && t.absoluteForm && !t.authority.empty()) {
      return t.authority;
    }
  }
  return firstField(req, "Host");
}

bool hostAllowed(const Request& req, const Settings& settings) {
  const std::string_view host = requestHost(req);
  // With port 8788 the host must be exactly 14 bytes, such as localhost:8788; one without a port
  // fails.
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
  // Set for refused origins too, since the answer differs by origin and a cache must not mix them
  // up.
  res.set("Vary", "Origin");
  res.set("Cache-Control", "no-store");
  if (!origin.empty() && originAllowed(origin, settings)) {
    res.set("Access-Control-Allow-Origin", origin);
    res.set("Access-Control-Allow-Headers", "Authorization, Content-Type");
    res.set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  }
}

void setPrivateNetwork(Response& res, const Request& req, std::string_view origin,
                       const Settings& settings) {
  if (firstField(req, "Access-Control-Request-Private-Network") == "true" && !origin.empty() &&
      originAllowed(origin, settings)) {
    res.set("Access-Control-Allow-Private-Network", "true");
  }
}

void writeJSON(Response& res, std::string_view origin, unsigned status, std::string_view json,
               const Settings& settings) {
  setCORS(res, origin, settings);
  res.set("Content-Type", "application/json; charset=utf-8");
  res.result(status);
  std::string& body = res.body();
  body.reserve(json.size() + 1);
  body.assign(json);
  body.push_back('\n');
}

bool commonOpening(const Request& req, Response& res, const Settings& settings) {
  if (!hostAllowed(req, settings)) {
    // The empty origin keeps the CORS grant off this refusal.
    writeJSON(res, {}, 421, R"({"error":"bad host"})", settings);
    return true;
  }
  if (req.method_string() == "OPTIONS") {
    const std::string_view origin = requestOrigin(req);
    setCORS(res, origin, settings);
    setPrivateNetwork(res, req, origin, settings);
    res.result(204);
    res.body().clear();
    return true;
  }
  // False leaves res untouched for the caller to fill.
  return false;
}

}  // namespace ordivex
