#include "endpoints/pairing.h"

#include <memory>
#include <string>

#include "base/json_writer.h"
#include "base/log.h"
#include "endpoints/endpoint_texts.h"
#include "endpoints/guards.h"

namespace ordivex {

void handlePair(RequestContext& ctx, Response& res, const Service& service) {
  const Settings& settings = service.settings;
  if (commonOpening(ctx, res, settings)) return;
  const Request& req = ctx.request;
  const std::string_view origin = requestOrigin(req);
  if (req.method() != http::verb::post) {
    writeJSON(res, origin, 405, jsonObject1("error", kErrorMethodNotAllowed), settings);
    return;
  }
  if (origin.empty() || !originAllowed(origin, settings)) {
    writeJSON(res, origin, 403, jsonObject1("error", kErrorOriginNotAllowed), settings);
    return;
  }
  if (settings.allowNoToken) {
    writeJSON(res, origin, 200, jsonObject1("token", ""), settings);
    return;
  }
  std::shared_ptr<void> lock = service.pairingLock.tryEnter();
  if (!lock) {
    writeJSON(res, origin, 409, jsonObject1("error", kPairingBusy), settings);
    return;
  }
  // From here the lock travels with the reply and is released once the reply
  // has been written; on an abnormal way out, unwinding releases it.
  ctx.afterWrite = [held = std::move(lock)]() mutable { held.reset(); };

  const std::string who(origin);
  logLine(std::string(kLogPairingAsked) + who + std::string(kLogPairingAskedEnd));
  std::shared_ptr<Approval> asked = service.approve(origin);
  auto pending = std::make_shared<Pending>();
  pending->limit = asked->limit();
  pending->start = [asked](std::function<void()> ready) { asked->onEnd(std::move(ready)); };
  pending->abandon = [asked] { asked->withdraw(); };
  pending->finish = [asked, &service, who](RequestContext& c, Response& r) {
    const Settings& s = service.settings;
    if (c.clientGone()) {
      // The page went away while its dialog was open (the dialog was closed
      // then), or just before the answer: nobody is left to take a reply,
      // and a token nobody received is no approval. With no reply to wait
      // for, the lock is released before the line is logged.
      c.afterWrite = nullptr;
      logLine(std::string(kLogPairingAbandoned) + who + std::string(kLogPairingAbandonedEnd));
      c.noReply = true;
      return;
    }
    if (asked->approved()) {
      logLine(std::string(kLogPairingGranted) + who);
      writeJSON(r, who, 200, jsonObject1("token", service.pairingToken), s);
    } else {
      logLine(std::string(kLogPairingRefused) + who);
      writeJSON(r, who, 403, jsonObject1("error", kPairingRefused), s);
    }
  };
  ctx.pending = std::move(pending);
}

}  // namespace ordivex
