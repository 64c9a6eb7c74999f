#include "app/startup_report.h"

#include "base/build_config.h"
#include "base/log.h"
#include "config/browser_origin.h"
#include "config/config_warnings.h"

namespace ordivex {

void printStartup(const Config& config) {
  const Settings& settings = config.settings;
  logLine("[ordivex] écoute sur http://127.0.0.1:" + std::to_string(settings.listenPort) + " (v" +
          kServiceVersion + ")");
  if (config.tls.cert) {
    logLine(httpsReportLine(settings.listenPort, *config.tls.cert));
  } else if (config.tls.offered) {
    logLine(warning::httpsOff(config.tls.offReason));
  }
  for (const auto& w : config.warnings) logLine(w);

  if (config.extraOrigins > 0) {
    logLine("[ordivex] +" + std::to_string(config.extraOrigins) + " origine(s) lue(s) dans " +
            config.configDir + "/origins");
  }

  std::string list;
  for (const auto& o : settings.allowedOrigins) {
    if (!list.empty()) list += ", ";
    list += o;
  }
  logLine("[ordivex] origines autorisées : " + list);
  warnAboutOriginForms(settings.allowedOrigins.ordered());

  if (settings.allowNoToken) {
    logLine(
        "[ordivex] \u26A0\uFE0F  MODE DEV SANS TOKEN (ORDIVEX_ALLOW_NO_TOKEN=1) \u2014 ne pas "
        "utiliser en prod");
  } else {
    logLine("[ordivex] appairage par dialogue natif \u00B7 jeton dans " + config.tokenPath);
  }
}

}  // namespace ordivex
