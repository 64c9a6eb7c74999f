// GET /eid: a paired page of an allowed origin reads the card.
#pragma once

#include <chrono>
#include <functional>

#include "card_reader.h"
#include "http_types.h"

namespace ordivex {

struct Service;

// How long one request waits for a card.
inline constexpr std::chrono::seconds kEidDeadline{9};

// The card read that the endpoint runs: readEidOnce, or a stand-in in tests.
using CardRead = std::function<CardResult<EidData>(std::chrono::milliseconds)>;

// Checks in this order, the first that applies answering: 421 bad host, 204
// preflight, 405 for anything but "GET", 403 for an origin that is not
// allowed, 401 for a missing or wrong token; only then is the card read:
// 503 with the card read's text, or 200 {"eid":{...}}. The card read is
// service.cardRead.
void handleEid(const RequestContext& ctx, Response& res, const Service& service);

}  // namespace ordivex
