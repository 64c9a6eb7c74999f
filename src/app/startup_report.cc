#include "app/startup_report.h"

#include "app/app_texts.h"
#include "base/build_config.h"
#include "base/log.h"
#include "config/browser_origin.h"

namespace ordivex {

void printStartup(const Config& config, const std::vector<std::string>& portLines) {
  const Settings& settings = config.settings;
  logLine(listeningLine(settings.listenPort, kServiceVersion));
  for (const auto& line : portLines) logLine(line);
  if (config.tls.cert) {
    logLine(httpsReportLine(settings.listenPort, *config.tls.cert));
  } else if (config.tls.offered) {
    logLine(warning::httpsOff(config.tls.offReason));
  }
  for (const auto& w : config.warnings) logLine(w);

  if (config.extraOrigins > 0) {
    logLine(extraOriginsLine(config.extraOrigins, config.configDir + "/origins"));
  }
  if (config.machineOrigins > 0) {
    logLine(extraOriginsLine(config.machineOrigins, config.machineOriginsSource));
  }

  std::string list;
  for (const auto& o : settings.allowedOrigins) {
    if (!list.empty()) list += ", ";
    list += o;
  }
  logLine(allowedOriginsLine(list));
  warnAboutOriginForms(settings.allowedOrigins.ordered());

  if (settings.allowNoToken) {
    logLine(kLogNoTokenMode);
  } else {
    logLine(dialogPairingLine(config.tokenPath));
  }
}

}  // namespace ordivex
