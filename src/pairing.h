// The pairing endpoint: hands the bearer token to a page of an allowed origin
// once the person at the desk has approved that origin in a dialog. One
// dialog at a time; a pairing request that comes while one is open gets 409
// at once.
#pragma once

#include "http_types.h"
#include "router.h"
#include "service.h"

namespace ordivex {

// The handler of "/pair". When it shows a dialog, the returned hold keeps the
// pairing lock: the server drops it once the reply has been written.
ReplyHold handlePair(const Request& req, Response& res, const Service& service);

}  // namespace ordivex
