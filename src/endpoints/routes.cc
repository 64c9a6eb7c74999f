/*
 * Builds the table that ties each path of the service to its handler. Each entry is a small lambda
 * that passes the request and the reply on, together with the service, or for /health its settings
 * and a ready-made body. The checks on a request are left to the handlers.
 */
#include "endpoints/routes.h"

#include "endpoints/eid_endpoint.h"
#include "endpoints/eid_file_endpoints.h"
#include "endpoints/health.h"
#include "endpoints/pairing.h"
#include "endpoints/pin_endpoints.h"
#include "endpoints/readers_endpoint.h"

namespace ordivex {

// The lambdas keep a reference to `service`, not a copy, so it must outlive the router; a
// readerFeed set after this call is still seen by later requests.
Router buildRouter(const Service& service) {
  Router router;
  // The body is made once, here, so later changes to the settings do not alter it.
  router.add("/health",
             [&service, body = healthBody(service.settings)](RequestContext& ctx, Response& res) {
               handleHealth(ctx, res, service.settings, body);
             });
  router.add("/eid",
             [&service](RequestContext& ctx, Response& res) { handleEid(ctx, res, service); });
  router.add("/eid/photo",
             [&service](RequestContext& ctx, Response& res) { handleEidPhoto(ctx, res, service); });
  router.add("/eid/signed", [&service](RequestContext& ctx, Response& res) {
    handleEidSigned(ctx, res, service);
  });
  router.add("/eid/certificates", [&service](RequestContext& ctx, Response& res) {
    handleCertificates(ctx, res, service);
  });
  router.add("/eid/authenticate", [&service](RequestContext& ctx, Response& res) {
    handleAuthenticate(ctx, res, service);
  });
  router.add("/eid/sign",
             [&service](RequestContext& ctx, Response& res) { handleSign(ctx, res, service); });
  router.add("/pair",
             [&service](RequestContext& ctx, Response& res) { handlePair(ctx, res, service); });
  router.add("/readers",
             [&service](RequestContext& ctx, Response& res) { handleReaders(ctx, res, service); });
  router.add("/events",
             [&service](RequestContext& ctx, Response& res) { handleEvents(ctx, res, service); });
  return router;
}

}  // namespace ordivex
