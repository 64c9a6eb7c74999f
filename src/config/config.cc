/*
 * Gathers the start configuration step by step, each step adding to one shared list of warnings.
 * The token, the certificate and the extra origins all go through the same checked folder object.
 * Only a failed token step ends the load early.
 */
#include "config/config.h"

#include "config/config_path.h"
#include "config/origins_file.h"
#include "config/token_store.h"

namespace ordivex {

Expected<Config> loadConfig(Settings fromEnvironment) {
  Config c;
  c.settings = std::move(fromEnvironment);
  c.configDir = configDir();
  const ConfigFolder folder(c.configDir, c.warnings);
  if (!c.settings.allowNoToken) {
    Expected<TokenFile> t = loadOrCreateTokenIn(folder, c.warnings);
    if (!t) return fail(t.error());
    c.pairingToken = std::move(t->token);
    c.tokenPath = std::move(t->path);
  }
  c.tls = loadOrCreateLoopbackCert(folder, c.warnings);
  std::vector<std::string> extra = readExtraOrigins(folder, c.warnings);
  c.extraOrigins = extra.size();
  for (auto& o : extra) c.settings.allowedOrigins.push_back(std::move(o));
  return c;
}

}  // namespace ordivex
