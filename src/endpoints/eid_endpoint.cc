#include "endpoints/eid_endpoint.h"

#include "base/json_writer.h"
#include "endpoints/guards.h"
#include "endpoints/paired_get.h"
#include "endpoints/service.h"

namespace ordivex {

void writeCardFailure(const RequestContext& ctx, Response& res, const CardFailure& failure,
                      const Settings& settings) {
  writeJSON(res, requestOrigin(ctx.request), 503, jsonObject1("error", failure.text), settings);
}

void handleEid(const RequestContext& ctx, Response& res, const Service& service) {
  if (pairedGetRefused(ctx, res, service)) return;
  const Settings& settings = service.settings;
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
