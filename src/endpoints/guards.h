// What every endpoint shares: the Host guard, the CORS and Private Network
// Access headers, the JSON reply writer and the common opening of a handler.
#pragma once

#include <string_view>

#include "config/settings.h"
#include "pipeline/http_types.h"

namespace ordivex {

// The first value of the request's "Origin" header, or the empty text.
std::string_view requestOrigin(const Request& req);

// The host the request names: the authority of an absolute-form target, else
// the "Host" header.
std::string_view requestHost(const Request& req, const RequestTarget& target);

// The request names 127.0.0.1:<port> or localhost:<port>, case aside.
bool hostAllowed(const Request& req, const RequestTarget& target, const Settings& settings);

// The origin equals one entry of the allowed origins byte for byte.
bool originAllowed(std::string_view origin, const Settings& settings);

void setCORS(Response& res, std::string_view origin, const Settings& settings);
void setPrivateNetwork(Response& res, const Request& req, std::string_view origin,
                       const Settings& settings);

// Sets the CORS headers for origin and the JSON content type, the status,
// and the body: the encoded JSON value and one line feed.
void writeJSON(Response& res, std::string_view origin, unsigned status, std::string_view json,
               const Settings& settings);

// The start of every handler: 421 for a host that is not allowed, the 204
// preflight answer for "OPTIONS". True when it has answered the request.
bool commonOpening(const RequestContext& ctx, Response& res, const Settings& settings);

}  // namespace ordivex
