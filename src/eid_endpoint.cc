/*
 * Answers a card request through a chain of early returns, each writing the whole response, with
 * the slow card read last.
 */
#include "eid_endpoint.h"

#include "bearer.h"
#include "guards.h"
#include "json_writer.h"
#include "service.h"

namespace ordivex {

void handleEid(const RequestContext& ctx, Response& res, const Service& service) {
  const Settings& settings = service.settings;
  const CardRead& read = service.cardRead;
  // True means the response is already written, so nothing may be added.
  if (commonOpening(ctx, res, settings)) return;
  const Request& req = ctx.request;
  const std::string_view origin = requestOrigin(req);
  if (req.method() != http::verb::get) {
    writeJSON(res, origin, 405, R"({"error":"method not allowed"})", settings);
    return;
  }
  if (!originAllowed(origin, settings)) {
    writeJSON(res, origin, 403, R"({"error":"origin not allowed"})", settings);
    return;
  }
  if (!tokenOK(req, settings.allowNoToken, service.pairingToken)) {
    writeJSON(res, origin, 401, R"({"error":"invalid or missing token"})", settings);
    return;
  }
  // The nine seconds convert to 9000 ms; the request waits here.
  const CardResult<EidData> result = read(kEidDeadline);
  if (!result) {
    writeJSON(res, origin, 503, jsonObject1("error", result.error().text), settings);
    return;
  }
  JsonWriter w;
  // The key is left open for writeEidJson to supply its value.
  w.beginObject().key("eid");
  writeEidJson(w, *result);
  w.endObject();
  writeJSON(res, origin, 200, w.str(), settings);
}

}  // namespace ordivex
