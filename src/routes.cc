#include "routes.h"

#include "health.h"

namespace ordivex {

Router buildRouter(const Service& service) {
  Router router;
  router.add("/health", [&service](const Request& req, Response& res) {
    handleHealth(req, res, service.settings);
  });
  return router;
}

}  // namespace ordivex
