// GET /health: tells a page that the service runs, its version and whether
// requests need the pairing token.
#pragma once

#include "config/settings.h"
#include "pipeline/http_types.h"

namespace ordivex {

void handleHealth(const RequestContext& ctx, Response& res, const Settings& settings);

}  // namespace ordivex
