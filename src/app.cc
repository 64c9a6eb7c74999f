#include "app.h"

#include "startup_report.h"
#include "token.h"

namespace ordivex {

int ordivexMain(int argc, char** argv) {
  (void)argc;
  (void)argv;
  static Service service;  // lives until the process ends
  service.settings = settingsFromEnvironment();

  std::string tokenPath;
  if (!service.settings.allowNoToken) {
    TokenFile t = loadOrCreateToken();
    service.pairingToken = std::move(t.token);
    tokenPath = std::move(t.path);
  }
  printStartup(service.settings, tokenPath);
  run(service);
}

}  // namespace ordivex
