#include "app.h"

#include "autostart.h"
#include "log_file.h"
#include "startup_report.h"
#include "token.h"
#include "usage.h"

namespace ordivex {

int ordivexMain(int argc, char** argv) {
  if (const auto status = answerInfoWord(argc, argv)) return *status;
  static Service service;  // lives until the process ends
  service.settings = settingsFromEnvironment();

  // A command word ends the process before the service start; further
  // arguments, and a first argument that is no command word, are ignored.
  if (argc > 1) {
    if (const auto word = commandWord(argv[1])) return runCommandWord(*word);
  }

  startLogFile();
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
