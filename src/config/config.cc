/*
 * Assembles the start-up configuration in one pass, where later steps rely on earlier ones. The
 * folder is checked first, since the token, certificate, port and origins are all read through it.
 * The machine settings come next because they can switch the token back on. Each step adds to the
 * same warnings list, so its order is the order of the steps.
 */
#include "config/config.h"

#include "config/config_path.h"
#include "config/config_texts.h"
#include "config/origins_file.h"
#include "config/port_file.h"
#include "config/token_store.h"

namespace ordivex {

namespace {

OriginList withoutDevelopmentOrigins(const OriginList& origins) {
  std::vector<std::string> kept;
  for (const auto& o : origins) {
    if (!isDevelopmentOrigin(o)) kept.push_back(o);
  }
  return OriginList(std::move(kept));
}

}  // namespace

Expected<Config> loadConfig(Settings fromEnvironment, const MachineSettingsReader& readMachine) {
  Config c;
  c.settings = std::move(fromEnvironment);
  c.configDir = configDir();
  const ConfigFolder folder(c.configDir, c.warnings);
  MachineSettings machine = readMachine(c.warnings);
  if (machine.production) {
    c.warnings.push_back(productionLine(machine.productionSource));
    // Must precede the token step: clearing the flag here is what makes a token get loaded or
    // created below.
    if (c.settings.allowNoToken) {
      c.settings.allowNoToken = false;
      c.warnings.push_back(noTokenModeRefusedLine(machine.productionSource));
    }
  }
  if (!c.settings.allowNoToken) {
    Expected<TokenFile> t = loadOrCreateTokenIn(folder, c.warnings);
    if (!t) return fail(t.error());
    c.pairingToken = std::move(t->token);
    c.tokenPath = std::move(t->path);
  }
  c.tls = loadOrCreateLoopbackCert(folder, c.warnings);
  c.rememberedPort = readRememberedPort(folder, c.warnings);
  c.folderTrusted = folder.trusted();
  std::vector<std::string> extra = readExtraOrigins(folder, c.warnings);
  c.extraOrigins = extra.size();
  for (auto& o : extra) c.settings.allowedOrigins.push_back(std::move(o));
  // Runs before the machine-wide origins are appended, so a development origin that an
  // administrator listed there is kept.
  if (machine.production) {
    c.settings.allowedOrigins = withoutDevelopmentOrigins(c.settings.allowedOrigins);
  }
  c.machineOrigins = machine.origins.size();
  c.machineOriginsSource = std::move(machine.originsSource);
  for (auto& o : machine.origins) c.settings.allowedOrigins.push_back(std::move(o));
  return c;
}

}  // namespace ordivex
