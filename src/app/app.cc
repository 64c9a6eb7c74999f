#include "app/app.h"

#include "app/log_file.h"
#include "app/startup_report.h"
#include "app/stop_signals.h"
#include "app/usage.h"
#include "autostart/autostart.h"
#include "base/log.h"
#include "base/messages.h"
#include "base/process_setup.h"
#include "card/card_service.h"
#include "config/config.h"
#include "endpoints/routes.h"
#include "transport/http_server.h"

namespace ordivex {

int ordivexMain(int argc, char** argv, const ServerLimits& limits) {
  prepareStandardStreams();
  if (const auto status = answerInfoWord(argc, argv)) return *status;
  Settings settings = settingsFromEnvironment();

  // A command word ends the process before the service start; further
  // arguments, and a first argument that is no command word, are ignored.
  if (argc > 1) {
    if (const auto word = commandWord(argv[1])) return runCommandWord(*word);
  }

  // A log line to a standard error whose reader has gone is dropped; it
  // does not end the service.
  survivePipeSignals();
  raiseOpenFileLimit();
  tuneAllocator();
  startLogFile();
  Expected<Config> config = loadConfig(std::move(settings));
  if (!config) logFatal(std::string(kLogTokenImpossible) + config.error().text);
  printStartup(*config);
  handleStopSignals();  // before any other thread starts

  // Both live until the process ends: run never returns, and the fatal line
  // ends the process without unwinding this frame.
  Service service;
  service.settings = std::move(config->settings);
  service.pairingToken = std::move(config->pairingToken);
  // One card thread makes every PC/SC call of the service.
  CardService cards;
  service.cardRead = [&cards](std::chrono::milliseconds allowed) {
    return decodedRecord(cards.request(kRecordFiles, allowed));
  };
  service.cardFiles = [&cards](EidFileSet files, std::chrono::milliseconds allowed) {
    return std::shared_ptr<CardWait<EidFiles>>(cards.request(files, allowed));
  };
  service.readerFeed = &cards;
  service.approve = [](std::string_view origin) { return startApproval(origin); };
  run(service, limits);
}

void run(const Service& service, const ServerLimits& limits) {
  const Router router = buildRouter(service);
  logFatal(serve(service.settings.listenPort, router, limits).text);
}

}  // namespace ordivex
