// The checks of the paths that a paired page reads with GET (/eid,
// /eid/photo, /eid/signed, /readers, /events), in their order: 421 bad host, 204 preflight, 405 for
// anything but "GET", 403 for an origin that is not allowed, 401 for a
// missing or wrong token.
#pragma once

#include "pipeline/http_types.h"

namespace ordivex {

struct Service;

// True when a check has answered the request into res.
bool pairedGetRefused(const RequestContext& ctx, Response& res, const Service& service);

// The same checks for the paths that a paired page calls with another
// method (POST): 405 for anything but `method`.
bool pairedRefused(const RequestContext& ctx, Response& res, const Service& service,
                   http::verb method);

}  // namespace ordivex
