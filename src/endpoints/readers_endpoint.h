// GET /readers and GET /events: a paired page of an allowed origin sees the
// readers, and whether a card is in each, at once and as they change.
#pragma once

#include <chrono>

#include "pipeline/http_types.h"

namespace ordivex {

struct Service;

// The checks of /eid (paired_get.h), then 503 kErrorNoPcsc without the
// smart-card service, else 200 {"readers":[...]} as service.readerFeed has
// them now.
void handleReaders(RequestContext& ctx, Response& res, const Service& service);

// The checks of /eid, then 503 past kMaxEventStreams streams or without the
// smart-card service, else a text/event-stream: "event: readers" with the
// object of /readers at once and after every change, a comment line after
// service.eventKeepAlive of silence; it ends when the client goes or the
// smart-card service does.
void handleEvents(RequestContext& ctx, Response& res, const Service& service);

}  // namespace ordivex
