// GET /eid/certificates: the card's certificates and what identifies it.
// POST /eid/authenticate: the holder types the PIN and the authentication
// key signs the page's origin and the server's challenge.
// POST /eid/sign: the holder types the PIN and the signing key signs a hash.
#pragma once

#include <chrono>
#include <functional>

#include "endpoints/pin_flow.h"
#include "pipeline/http_types.h"

namespace ordivex {

struct Service;

// The card operations these paths wait for, each run on a job's thread: the
// system's, or stand-ins in tests.
using CertificatesRead =
    std::function<CardResult<EidCertificates>(std::chrono::milliseconds, const JobGone&)>;
using PinRun = std::function<PinResult(const PinJob&, const JobGone&)>;

// The challenge of /eid/authenticate: base64 of this many bytes.
inline constexpr std::size_t kChallengeMin = 32;
inline constexpr std::size_t kChallengeMax = 64;

// The format of the reply of /eid/authenticate, whose signature is made as
// the browser extension's authentication token makes it.
inline constexpr std::string_view kAuthTokenFormat = "web-eid:1.0";

// The longest a PIN request waits: the card, then every dialog it may show.
inline constexpr std::chrono::seconds kPinRequestLimit{9 + kMostPinDialogs * 90 + 30};

// The checks of the paired GET paths; then 503 with the card read's text, or
// 200 {"certificates":{...},"card":{...}}.
void handleCertificates(RequestContext& ctx, Response& res, const Service& service);

// 421, 204, 405 for anything but "POST", 403 origin, 401 token, 400 for a
// body that is not {"challenge": "<base64 of 32 to 64 bytes>"}, 409 while
// another dialog is open; then the PIN flow's reply.
void handleAuthenticate(RequestContext& ctx, Response& res, const Service& service);

// As /eid/authenticate, with {"hash": "<base64>", "hashAlgorithm":
// "SHA-256" | "SHA-384" | "SHA-512"}: 400 for a hash of another size.
void handleSign(RequestContext& ctx, Response& res, const Service& service);

}  // namespace ordivex
