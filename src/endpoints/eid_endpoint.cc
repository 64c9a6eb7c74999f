#include "endpoints/eid_endpoint.h"

#include "base/json_writer.h"
#include "endpoints/card_pending.h"
#include "endpoints/guards.h"
#include "endpoints/paired_get.h"
#include "endpoints/service.h"

namespace ordivex {

void writeCardFailure(const RequestContext& ctx, Response& res, const CardFailure& failure,
                      const Settings& settings) {
  writeJSON(res, requestOrigin(ctx.request), 503, jsonObject1("error", failure.text()), settings);
}

// The callback holds service by reference, so the service must outlive the pending wait; the
// context and response are passed in anew when it runs.
void handleEid(RequestContext& ctx, Response& res, const Service& service) {
  if (pairedGetRefused(ctx, res, service)) return;
  ctx.pending =
      awaitCard<EidData>(service.cardRead(kEidDeadline),
                         [&service](RequestContext& c, Response& r, CardResult<EidData>& result) {
                           const Settings& settings = service.settings;
                           if (!result) return writeCardFailure(c, r, result.error(), settings);
                           JsonWriter w;
                           w.beginObject().key("eid");
                           writeEidJson(w, *result);
                           w.endObject();
                           writeJSON(r, requestOrigin(c.request), 200, w.str(), settings);
                         });
}

}  // namespace ordivex
