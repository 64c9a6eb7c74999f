/*
 * Reports the service's state as a small JSON object built from the settings, with no origin or
 * token check of its own.
 */
#include "endpoints/health.h"

#include "base/build_config.h"
#include "base/json_writer.h"
#include "endpoints/guards.h"

namespace ordivex {

void handleHealth(const RequestContext& ctx, Response& res, const Settings& settings) {
  // On true, res already holds the 421 or 204.
  if (commonOpening(ctx, res, settings)) return;
  JsonWriter w;
  w.beginObject()
      .member("status", "ok")
      .member("tokenRequired", !settings.allowNoToken)
      .member("version", kServiceVersion)
      .endObject();
  writeJSON(res, requestOrigin(ctx.request), 200, w.str(), settings);
}

}  // namespace ordivex
