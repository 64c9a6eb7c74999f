#include "routes.h"

#include <memory>

#include "card_service.h"
#include "eid_endpoint.h"
#include "health.h"
#include "pairing.h"

namespace ordivex {

Router buildRouter(const Service& service) {
  Router router;
  router.add("/health", [&service](const Request& req, Response& res) {
    handleHealth(req, res, service.settings);
  });
  // The card thread, shared by all /eid requests for the life of the router.
  auto cards = std::make_shared<CardService>();
  router.add("/eid", [&service, cards](const Request& req, Response& res) {
    handleEid(req, res, service,
              [&cards](std::chrono::milliseconds allowed) { return cards->readEid(allowed); });
  });
  router.addHolding("/pair", [&service](const Request& req, Response& res) {
    return handlePair(req, res, service);
  });
  return router;
}

}  // namespace ordivex
