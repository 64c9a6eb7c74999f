#include "app.h"

#include "autostart.h"
#include "card_service.h"
#include "config.h"
#include "http_server.h"
#include "log.h"
#include "log_file.h"
#include "routes.h"
#include "startup_report.h"
#include "usage.h"

namespace ordivex {

int ordivexMain(int argc, char** argv) {
  if (const auto status = answerInfoWord(argc, argv)) return *status;
  Settings settings = settingsFromEnvironment();

  // A command word ends the process before the service start; further
  // arguments, and a first argument that is no command word, are ignored.
  if (argc > 1) {
    if (const auto word = commandWord(argv[1])) return runCommandWord(*word);
  }

  startLogFile();
  Expected<Config> config = loadConfig(std::move(settings));
  if (!config) logFatal("[ordivex] génération du jeton impossible : " + config.error().text);
  printStartup(*config);

  static Service service;  // lives until the process ends
  service.settings = std::move(config->settings);
  service.pairingToken = std::move(config->pairingToken);
  // One card thread makes every PC/SC call of the service.
  static CardService cards;
  service.cardRead = [](std::chrono::milliseconds allowed) { return cards.readEid(allowed); };
  run(service);
}

void run(const Service& service) {
  static const Router router = buildRouter(service);
  logFatal(serve(service.settings.listenPort, router).text);
}

}  // namespace ordivex
