#include "eid_endpoint.h"

#include "bearer.h"
#include "guards.h"
#include "json_writer.h"
#include "service.h"

namespace ordivex {

bool cardRequestAnswered(const RequestContext& ctx, Response& res, const Service& service) {
  const Settings& settings = service.settings;
  if (commonOpening(ctx, res, settings)) return true;
  const Request& req = ctx.request;
  const std::string_view origin = requestOrigin(req);
  if (req.method() != http::verb::get) {
    writeJSON(res, origin, 405, R"({"error":"method not allowed"})", settings);
    return true;
  }
  if (!originAllowed(origin, settings)) {
    writeJSON(res, origin, 403, R"({"error":"origin not allowed"})", settings);
    return true;
  }
  if (!tokenOK(req, settings.allowNoToken, service.pairingToken)) {
    writeJSON(res, origin, 401, R"({"error":"invalid or missing token"})", settings);
    return true;
  }
  return false;
}

void writeCardFailure(const RequestContext& ctx, Response& res, const CardFailure& failure,
                      const Settings& settings) {
  writeJSON(res, requestOrigin(ctx.request), 503, jsonObject1("error", failure.text), settings);
}

void handleEid(const RequestContext& ctx, Response& res, const Service& service) {
  const Settings& settings = service.settings;
  if (cardRequestAnswered(ctx, res, service)) return;
  const std::string_view origin = requestOrigin(ctx.request);
  const CardResult<EidData> result = service.cardRead(kEidDeadline);
  if (!result) return writeCardFailure(ctx, res, result.error(), settings);
  JsonWriter w;
  w.beginObject().key("eid");
  writeEidJson(w, *result);
  w.endObject();
  writeJSON(res, origin, 200, w.str(), settings);
}

}  // namespace ordivex
