// GET /health: tells a page that the service runs, its version and whether
// requests need the pairing token.
#pragma once

#include <string>
#include <string_view>

#include "config/settings.h"
#include "pipeline/http_types.h"

namespace ordivex {

// The JSON of every /health reply of a service with these settings, which
// do not change while it runs: made once, when the routes are.
std::string healthBody(const Settings& settings);

// Answers with body, healthBody(settings).
void handleHealth(const RequestContext& ctx, Response& res, const Settings& settings,
                  std::string_view body);

}  // namespace ordivex
