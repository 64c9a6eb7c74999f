#include "routes.h"

#include "eid_endpoint.h"
#include "health.h"
#include "pairing.h"

namespace ordivex {

Router buildRouter(const Service& service) {
  Router router;
  router.add("/health", [&service](const Request& req, Response& res) {
    handleHealth(req, res, service.settings);
  });
  router.add("/eid", [&service](const Request& req, Response& res) {
    handleEid(req, res, service,
              [](std::chrono::milliseconds allowed) { return readEidOnce(allowed); });
  });
  router.addHolding("/pair", [&service](const Request& req, Response& res) {
    return handlePair(req, res, service);
  });
  return router;
}

}  // namespace ordivex
