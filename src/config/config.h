// Everything the service start needs, gathered before anything is printed:
// the settings with the origins of the origins file, and the pairing token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "config/loopback_cert.h"
#include "config/machine_settings.h"
#include "config/settings.h"

namespace ordivex {

struct Config {
  Settings settings;                  // the environment's, then the origins file's origins
  std::string configDir;              // as configDir() named it at start
  std::size_t extraOrigins = 0;       // how many came from the origins file
  std::size_t machineOrigins = 0;     // how many came from the machine-wide settings,
  std::string machineOriginsSource;   // and from which file or policy value
  std::string pairingToken;           // empty in the development mode
  std::string tokenPath;              // empty in the development mode
  std::vector<std::string> warnings;  // repairs and refusals, for the report
  LoopbackTls tls;                    // the certificate for https, or why there is none
  // The port file's port, when it holds one (port_file.h); the folder is
  // trusted enough to keep a new one.
  std::optional<std::int64_t> rememberedPort;
  bool folderTrusted = true;
};

// Completes the settings read from the environment: the configuration
// folder is checked, the machine-wide settings are read, the token is loaded
// or made (not in the development mode), the certificate for https is
// loaded or made, then the origins file's origins are appended, and after
// them the machine-wide ones. With the machine-wide switch on, the
// development mode is off and the development origins are left out of every
// list but the machine-wide one. What was repaired or refused on the way is
// in warnings. Fails only when no token can be made; the text is the
// system's reason.
Expected<Config> loadConfig(Settings fromEnvironment,
                            const MachineSettingsReader& readMachine = readMachineSettings);

}  // namespace ordivex
