#include "endpoints/pairing.h"

#include <memory>
#include <mutex>
#include <string>

#include "base/json_writer.h"
#include "base/log.h"
#include "base/messages.h"
#include "endpoints/guards.h"

namespace ordivex {

void handlePair(RequestContext& ctx, Response& res, const Service& service) {
  const Settings& settings = service.settings;
  if (commonOpening(ctx, res, settings)) return;
  const Request& req = ctx.request;
  const std::string_view origin = requestOrigin(req);
  if (req.method() != http::verb::post) {
    writeJSON(res, origin, 405, jsonObject1("error", "method not allowed"), settings);
    return;
  }
  if (origin.empty() || !originAllowed(origin, settings)) {
    writeJSON(res, origin, 403, jsonObject1("error", "origin not allowed"), settings);
    return;
  }
  if (settings.allowNoToken) {
    writeJSON(res, origin, 200, jsonObject1("token", ""), settings);
    return;
  }
  std::unique_lock<std::mutex> lock = service.pairingLock.tryEnter();
  if (!lock.owns_lock()) {
    writeJSON(res, origin, 409, jsonObject1("error", kPairingBusy), settings);
    return;
  }
  // From here the lock travels with the reply and is released once the reply
  // has been written; on an abnormal way out, unwinding releases it.
  ctx.afterWrite = [held = std::make_shared<std::unique_lock<std::mutex>>(std::move(lock))] {
    held->unlock();
  };

  const std::string who(origin);
  logLine(std::string(kLogPairingAsked) + who + std::string(kLogPairingAskedEnd));
  const bool approved = service.approve(origin, ctx.clientGone);
  if (ctx.clientGone()) {
    // The page went away while its dialog was open (the dialog was closed
    // then), or just before the answer: nobody is left to take a reply, and
    // a token nobody received is no approval. With no reply to wait for, the
    // lock is released before the line is logged.
    ctx.afterWrite = nullptr;
    logLine(std::string(kLogPairingAbandoned) + who + std::string(kLogPairingAbandonedEnd));
    ctx.noReply = true;
    return;
  }
  if (approved) {
    logLine(std::string(kLogPairingGranted) + who);
    writeJSON(res, origin, 200, jsonObject1("token", service.pairingToken), settings);
  } else {
    logLine(std::string(kLogPairingRefused) + who);
    writeJSON(res, origin, 403, jsonObject1("error", kPairingRefused), settings);
  }
}

}  // namespace ordivex
