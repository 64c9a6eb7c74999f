// The pairing endpoint: hands the bearer token to a page of an allowed origin
// once the person at the desk has approved that origin in a dialog. One
// dialog at a time; a pairing request that comes while one is open gets 409
// at once.
#pragma once

#include "endpoints/service.h"
#include "pipeline/http_types.h"

namespace ordivex {

// The handler of "/pair". Checks in this order, the first that applies
// answering: 421 bad host, 204 preflight, 405 for anything but "POST", 403
// for a missing or not allowed origin, 200 with the empty token in the
// development mode, 409 while a dialog is open; then shows the dialog
// (service.approve) and leaves its answer to ctx.pending: 200 with the
// token, or 403. When the client goes away while the dialog is open, the
// dialog is closed, the lock released and no reply written. The pairing lock
// taken for the dialog is otherwise released once the reply has been written
// (ctx.afterWrite).
void handlePair(RequestContext& ctx, Response& res, const Service& service);

}  // namespace ordivex
