#include "pairing.h"

#include <memory>
#include <mutex>
#include <string>

#include "dialog.h"
#include "guards.h"
#include "json_writer.h"
#include "log.h"

namespace ordivex {

namespace {

// Admits one dialog at a time. Only ever tried, never waited for.
std::mutex pairingLock;

}  // namespace

ReplyHold handlePair(const Request& req, Response& res, const Service& service) {
  const Settings& settings = service.settings;
  if (commonOpening(req, res, settings)) return {};
  const std::string_view origin = requestOrigin(req);
  if (req.method_string() != "POST") {
    writeJSON(res, origin, 405, jsonObject1("error", "method not allowed"), settings);
    return {};
  }
  if (origin.empty() || !originAllowed(origin, settings)) {
    writeJSON(res, origin, 403, jsonObject1("error", "origin not allowed"), settings);
    return {};
  }
  if (settings.allowNoToken) {
    writeJSON(res, origin, 200, jsonObject1("token", ""), settings);
    return {};
  }
  std::unique_lock<std::mutex> lock(pairingLock, std::try_to_lock);
  if (!lock.owns_lock()) {
    writeJSON(res, origin, 409,
              jsonObject1("error", "une demande d'autorisation est déjà en cours"), settings);
    return {};
  }
  // From here the lock travels with the reply and is released once the reply
  // has been written; on an abnormal way out, unwinding releases it.
  ReplyHold hold = std::make_shared<std::unique_lock<std::mutex>>(std::move(lock));

  const std::string who(origin);
  logLine("[ordivex] demande d'appairage de " + who + " — dialogue affiché");
  if (demanderAutorisation(origin)) {
    logLine("[ordivex] appairage accordé à " + who);
    writeJSON(res, origin, 200, jsonObject1("token", service.pairingToken), settings);
  } else {
    logLine("[ordivex] appairage refusé (ou expiré) pour " + who);
    writeJSON(res, origin, 403, jsonObject1("error", "autorisation refusée"), settings);
  }
  return hold;
}

}  // namespace ordivex
