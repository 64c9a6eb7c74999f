/*
 * Answers the certificate path and the two PIN paths, all by the same route: the handler checks
 * the request, puts a job into ctx.pending, and the job's finish step writes the reply. The PIN
 * paths check their own body, fill a PinJob and meet in startPin. That takes service.pairingLock,
 * the lock /pair takes too, so pairing and PIN dialogs exclude each other. When the page has left
 * by the time the job ends, the finish step sets noReply instead of writing.
 */
#include "endpoints/pin_endpoints.h"

#include <memory>
#include <string>

#include "base/base64.h"
#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "card/card_texts.h"
#include "endpoints/eid_endpoint.h"
#include "endpoints/endpoint_texts.h"
#include "endpoints/guards.h"
#include "endpoints/paired_get.h"
#include "endpoints/service.h"

namespace ordivex {

namespace {

// Must agree with authenticationHash of the PIN flow, which takes SHA-256 for RSA and SHA-384
// otherwise. If only one of them changed, the page would verify with the wrong hash.
std::string tokenAlgorithm(KeyKind kind) { return kind == KeyKind::rsa ? "RS256" : "ES384"; }

// `out` has two layers: it is empty when the job gave no result within the limit, and otherwise
// holds either the certificates or the card's failure. Each layer is tested before the next is
// opened.
void answerCertificates(RequestContext& ctx, Response& res, const Service& service,
                        std::optional<CardResult<EidCertificates>>& out) {
  if (ctx.clientGone()) {
    ctx.noReply = true;
    return;
  }
  if (!out) {
    return writeCardFailure(ctx, res, {CardFailureKind::noCard, "no answer within the limit"},
                            service.settings);
  }
  if (!*out) return writeCardFailure(ctx, res, out->error(), service.settings);
  const EidCertificates& c = **out;
  JsonWriter w;
  w.reserve(c.authentication.size() * 6 + 256);
  w.beginObject().key("certificates").beginObject();
  w.member("authentication", base64Encode(c.authentication));
  w.member("signing", base64Encode(c.signing));
  w.member("ca", base64Encode(c.ca));
  w.member("root", base64Encode(c.root));
  w.member("nationalRegister", base64Encode(c.nationalRegister));
  w.endObject().key("card").beginObject();
  w.member("serialNumber", c.serialNumber);
  w.member("appletVersion", appletVersionText(c.appletVersion));
  w.endObject().endObject();
  writeJSON(res, requestOrigin(ctx.request), 200, w.str(), service.settings);
}

// Turns the end of the flow into a reply: 200 with the signature, 403 for a cancelled or blocked
// PIN, 503 for a dialog that cannot be shown or a card failure. No result within the limit is
// answered as a cancel.
void answerPin(RequestContext& ctx, Response& res, const Service& service,
               std::optional<PinResult>& out, PinPurpose purpose) {
  const Settings& s = service.settings;
  const std::string_view origin = requestOrigin(ctx.request);
  // Both tests are needed: the flow may have noticed the page leaving, or the page may have left
  // after the flow ended. A signature already made is then dropped.
  if (ctx.clientGone() || (out && out->end == PinEnd::gone)) {
    // The page went away: its dialog was closed. With no reply to wait
    // for, the lock is released before the line is logged, so that the
    // page's next request finds it free.
    ctx.afterWrite = nullptr;
    logLine(std::string(kLogPinAbandoned) + std::string(origin));
    ctx.noReply = true;
    return;
  }
  if (!out) {
    writeJSON(res, origin, 403, jsonObject1("error", kPinCancelled), s);
    return;
  }
  switch (out->end) {
    case PinEnd::signedIt: {
      JsonWriter w;
      w.beginObject();
      w.member("certificate", base64Encode(out->certificate));
      // The authentication reply names the origin because the signature covers its hash, so a
      // verifier needs the same text. The other signature covers just the hash that the page sent.
      if (purpose == PinPurpose::authenticate) {
        w.member("algorithm", tokenAlgorithm(out->kind));
        w.member("signature", base64Encode(out->signature));
        w.member("origin", origin);
        w.member("format", kAuthTokenFormat);
      } else {
        w.member("algorithm", out->kind == KeyKind::rsa ? "RSA-PKCS1-v1_5" : "ECDSA-P384");
        w.member("signature", base64Encode(out->signature));
      }
      w.endObject();
      writeJSON(res, origin, 200, w.str(), s);
      return;
    }
    case PinEnd::cancelled:
      writeJSON(res, origin, 403, jsonObject1("error", kPinCancelled), s);
      return;
    case PinEnd::blocked:
      writeJSON(res, origin, 403, jsonObject1("error", kPinBlocked), s);
      return;
    case PinEnd::unavailable:
      writeJSON(res, origin, 503, jsonObject1("error", kPinDialogUnavailable), s);
      return;
    case PinEnd::failed:
      writeJSON(res, origin, 503, jsonObject1("error", out->failure.text()), s);
      return;
    // Already handled at the top; the outcome here is the same, no reply.
    case PinEnd::gone:
      break;
  }
  ctx.noReply = true;
}

// Takes the dialog lock and starts the flow; the lock is released once the
// flow has ended, before its reply is written (else once it is written):
// every dialog of the flow has closed by then, and a page that tries again
// as soon as it has the reply (a PIN typed wrong, a Cancel) must find no
// dialog still counted as open.
void startPin(RequestContext& ctx, Response& res, const Service& service, PinJob job) {
  const std::string_view origin = requestOrigin(ctx.request);
  // Tested before the lock is taken, so this refusal has nothing to release.
  if (!service.pinRun) {
    writeJSON(res, origin, 503, jsonObject1("error", kErrorNoPcsc), service.settings);
    return;
  }
  std::shared_ptr<void> lock = service.pairingLock.tryEnter();
  if (!lock) {
    writeJSON(res, origin, 409, jsonObject1("error", kPairingBusy), service.settings);
    return;
  }
  // Held by the answer and, for a way out without one, by the write.
  auto held = std::make_shared<std::shared_ptr<void>>(std::move(lock));
  // Two closures share this pointer, this one and the finish step. The first reset frees the lock;
  // a later one finds it empty and does nothing.
  ctx.afterWrite = [held] { held->reset(); };
  // Taken from the request, not from the body: this is the origin that the dialog gets and that an
  // authentication signature covers.
  job.origin = std::string(origin);
  // Read before the job is moved into the closure below, as the finish step needs it too.
  const PinPurpose purpose = job.purpose;
  ctx.pending = awaitJob<PinResult>(
      [&service, job = std::move(job)](const JobGone& gone) { return service.pinRun(job, gone); },
      Pending::Clock::now() + kPinRequestLimit,
      [&service, purpose, held](RequestContext& c, Response& r, std::optional<PinResult>& out) {
        if (out) held->reset();  // past the limit the flow may still be ending
        answerPin(c, r, service, out, purpose);
      });
}

}  // namespace

void handleCertificates(RequestContext& ctx, Response& res, const Service& service) {
  if (pairedGetRefused(ctx, res, service)) return;
  if (!service.certificatesRead) {
    return writeCardFailure(ctx, res, {CardFailureKind::noPcsc, "no smart-card service"},
                            service.settings);
  }
  // Both closures hold the service by reference, so it must outlive the pending request. The wait
  // lasts 5 seconds longer than the time given to the read, so that a read ending at its own
  // deadline can still report its own failure.
  ctx.pending = awaitJob<CardResult<EidCertificates>>(
      [&service](const JobGone& gone) { return service.certificatesRead(kEidDeadline, gone); },
      Pending::Clock::now() + kEidDeadline + std::chrono::seconds(5),
      [&service](RequestContext& c, Response& r, std::optional<CardResult<EidCertificates>>& out) {
        answerCertificates(c, r, service, out);
      });
}

void handleAuthenticate(RequestContext& ctx, Response& res, const Service& service) {
  if (pairedRefused(ctx, res, service, http::verb::post)) return;
  const std::string_view origin = requestOrigin(ctx.request);
  auto body = parseStringObject(ctx.request.body());
  // The decltype only yields an iterator of the right type when the body did not parse. That one
  // is never compared, since the test below looks at `body` first.
  const auto challenge = body ? body->find("challenge") : decltype(body->find("")){};
  std::optional<std::string> bytes;
  if (body && challenge != body->end()) bytes = base64Decode(challenge->second);
  // The limits count decoded bytes: 32 bytes arrive as 44 base64 characters, 64 bytes as 88.
  if (!bytes || bytes->size() < kChallengeMin || bytes->size() > kChallengeMax) {
    writeJSON(res, origin, 400, jsonObject1("error", kErrorBadChallenge), service.settings);
    return;
  }
  PinJob job;
  job.purpose = PinPurpose::authenticate;
  // The base64 text is passed on, not the decoded bytes: the flow hashes the characters as they
  // were sent, and a verifier has to do the same.
  job.challenge = challenge->second;
  startPin(ctx, res, service, std::move(job));
}

void handleSign(RequestContext& ctx, Response& res, const Service& service) {
  if (pairedRefused(ctx, res, service, http::verb::post)) return;
  const std::string_view origin = requestOrigin(ctx.request);
  auto body = parseStringObject(ctx.request.body());
  std::optional<HashAlgorithm> algorithm;
  std::optional<std::string> hash;
  if (body) {
    const auto a = body->find("hashAlgorithm");
    const auto h = body->find("hash");
    if (a != body->end()) algorithm = hashByName(a->second);
    if (h != body->end()) hash = base64Decode(h->second);
  }
  // The size ties the two members together: 48 bytes named "SHA-256" are refused, as that hash has
  // 32. A missing member, an undecodable hash and a wrong size all get the same reply. The order
  // matters, since the last test dereferences both.
  if (!algorithm || !hash || hash->size() != hashSize(*algorithm)) {
    writeJSON(res, origin, 400, jsonObject1("error", kErrorBadHash), service.settings);
    return;
  }
  PinJob job;
  job.purpose = PinPurpose::sign;
  // Here the decoded bytes are passed on, as they go into the signature input without another
  // hash.
  job.hash = std::move(*hash);
  job.hashAlgorithm = *algorithm;
  startPin(ctx, res, service, std::move(job));
}

}  // namespace ordivex
