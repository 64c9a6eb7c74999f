// GET /eid: a paired page of an allowed origin reads the card.
#pragma once

#include <chrono>
#include <functional>

#include "card/card_wait.h"
#include "card/eid_file_read.h"
#include "config/settings.h"
#include "pipeline/http_types.h"

namespace ordivex {

struct Service;

// How long one request waits for a card.
inline constexpr std::chrono::seconds kEidDeadline{9};

// Starts the card read that the endpoint waits for: a request to the card
// thread, or a stand-in in tests.
using CardRead = std::function<std::shared_ptr<CardWait<EidData>>(std::chrono::milliseconds)>;

// Starts the card read of a set of files that the photo and signed endpoints
// wait for: a request to the card thread, or a stand-in in tests.
using CardFilesRead =
    std::function<std::shared_ptr<CardWait<EidFiles>>(EidFileSet, std::chrono::milliseconds)>;

// 503 with the failed card read's text.
void writeCardFailure(const RequestContext& ctx, Response& res, const CardFailure& failure,
                      const Settings& settings);

// Checks in this order, the first that applies answering: 421 bad host, 204
// preflight, 405 for anything but "GET", 403 for an origin that is not
// allowed, 401 for a missing or wrong token; only then is the card read:
// 503 with the card read's text, or 200 {"eid":{...}}. The card read is
// service.cardRead, which the request waits for in ctx.pending.
void handleEid(RequestContext& ctx, Response& res, const Service& service);

}  // namespace ordivex
