// The start step of the build without a tray icon: it only serves.
#include "app.h"
#include "http_server.h"
#include "log.h"
#include "routes.h"

namespace ordivex {

void run(const Service& service) {
  static const Router router = buildRouter(service);
  logFatal(serve(service.settings.listenPort, router).text);
}

}  // namespace ordivex
