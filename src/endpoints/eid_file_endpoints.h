// GET /eid/photo and GET /eid/signed: the holder's photo, and the record with
// the card files that the National Register signed, for the web
// application's server to check.
#pragma once

#include "pipeline/http_types.h"

namespace ordivex {

struct Service;

// The checks of /eid (pairedGetRefused), then one read of the photo file
// within kEidDeadline: 200 with its bytes as "image/jpeg", or 503 with the
// card read's text; an empty photo file is "lecture de la carte impossible".
void handleEidPhoto(RequestContext& ctx, Response& res, const Service& service);

// The checks of /eid, then one read of the six files: 200
// {"eid":{...the record, as /eid...},"files":{"identity":"<base64>",
// "identitySignature":..,"address":..,"addressSignature":..,"photo":..,
// "nationalRegisterCertificate":..}}, every file as the card holds it; or
// 503 with the card read's text.
void handleEidSigned(RequestContext& ctx, Response& res, const Service& service);

}  // namespace ordivex
