/*
 * Builds the /health JSON from the settings in healthBody, and has handleHealth send that text
 * unchanged for whatever commonOpening has not already answered, without looking at the method.
 */
#include "endpoints/health.h"

#include "base/build_config.h"
#include "base/json_writer.h"
#include "endpoints/guards.h"

namespace ordivex {

std::string healthBody(const Settings& settings) {
  JsonWriter w;
  w.beginObject()
      .member("status", "ok")
      .member("tokenRequired", !settings.allowNoToken)
      .member("version", kServiceVersion)
      .endObject();
  return w.str();
}

void handleHealth(const RequestContext& ctx, Response& res, const Settings& settings,
                  std::string_view body) {
  if (commonOpening(ctx, res, settings)) return;
  writeJSON(res, requestOrigin(ctx.request), 200, body, settings);
}

}  // namespace ordivex
