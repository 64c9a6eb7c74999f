// GET /eid: a paired page of an allowed origin reads the card.
#pragma once

#include <chrono>
#include <functional>

#include "card_reader.h"
#include "http_types.h"
#include "service.h"

namespace ordivex {

// How long one request waits for a card.
inline constexpr std::chrono::seconds kEidDeadline{9};

// The card read that the endpoint runs: readEidOnce, or a stand-in in tests.
using CardRead = std::function<CardResult<EidData>(std::chrono::milliseconds)>;

// Checks in this order, the first that applies answering: 421 bad host, 204
// preflight, 405 for anything but "GET", 403 for an origin that is not
// allowed, 401 for a missing or wrong token; only then is the card read:
// 503 with the card read's text, or 200 {"eid":{...}}.
void handleEid(const Request& req, Response& res, const Service& service, const CardRead& read);

}  // namespace ordivex
