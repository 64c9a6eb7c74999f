// The configuration folder, the token file and the allowed origins, judged by
// the rules the service applies at start, without repairing anything.
#pragma once

#include "config/machine_settings.h"
#include "config/settings.h"
#include "doctor/check.h"

namespace ordivex::doctor {

// Looks at the folder `dir` (as configDir() names it) and its files, and at
// the machine-wide settings (a "machine-settings" line when there are any);
// never writes, never shows the token.
CheckResults checkConfig(const Settings& settings, const std::string& dir,
                         const MachineSettingsReader& readMachine = readMachineSettings);

}  // namespace ordivex::doctor
