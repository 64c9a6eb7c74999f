/*
 * Runs the checks that the paired paths share. A check that fails writes the complete reply
 * itself, so a handler returns at once on true and touches the body or the card only on false.
 */
#include "endpoints/paired_get.h"

#include "base/json_writer.h"
#include "endpoints/bearer.h"
#include "endpoints/endpoint_texts.h"
#include "endpoints/guards.h"
#include "endpoints/service.h"

namespace ordivex {

bool pairedGetRefused(const RequestContext& ctx, Response& res, const Service& service) {
  return pairedRefused(ctx, res, service, http::verb::get);
}

bool pairedRefused(const RequestContext& ctx, Response& res, const Service& service,
                   http::verb method) {
  const Settings& settings = service.settings;
  if (commonOpening(ctx, res, settings)) return true;
  const Request& req = ctx.request;
  const std::string_view origin = requestOrigin(req);
  // The method is judged before the origin: a PUT from an origin that is not allowed gets 405, not
  // 403.
  if (req.method() != method) {
    writeJSON(res, origin, 405, jsonObject1("error", kErrorMethodNotAllowed), settings);
    return true;
  }
  if (!originAllowed(origin, settings)) {
    writeJSON(res, origin, 403, jsonObject1("error", kErrorOriginNotAllowed), settings);
    return true;
  }
  if (!tokenOK(req, settings.allowNoToken, service.pairingToken)) {
    writeJSON(res, origin, 401, jsonObject1("error", kErrorBadToken), settings);
    return true;
  }
  return false;
}

}  // namespace ordivex
