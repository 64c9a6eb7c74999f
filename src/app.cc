#include "app.h"

#include "startup_report.h"

namespace ordivex {

int ordivexMain(int argc, char** argv) {
  (void)argc;
  (void)argv;
  static Service service;  // lives until the process ends
  service.settings = settingsFromEnvironment();

  std::string tokenPath;
  printStartup(service.settings, tokenPath);
  run(service);
}

}  // namespace ordivex
