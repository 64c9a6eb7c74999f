// The settings an administrator fixes once for every user of the computer:
// extra allowed origins, read after the user's own, and the switch that turns
// off the development origins and the development mode. Linux and macOS: the
// files "origins" and "production" of the machine-wide folder, which must be
// root's and not writable by group or others, like the user's folder for its
// user (never repaired: the service does not own them). Windows: the values
// AllowedOrigins and Production of the policy key under HKLM, which only an
// administrator or group policy can write.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_folder.h"

namespace ordivex {

struct MachineSettings {
  std::vector<std::string> origins;  // in the order of their file
  std::string originsSource;         // the file or policy value they came from
  bool production = false;           // the development origins and mode are off
  std::string productionSource;      // the file or policy value that says so
};

// Reads the machine-wide settings of this platform (machineSettingsPlace()).
// Nothing there is no setting, quietly; what is there but cannot be trusted
// or read is a warning, and not used. One definition per platform.
MachineSettings readMachineSettings(Warnings& warnings);

// Linux and macOS: the machine-wide folder at dir, owned by root.
MachineSettings readMachineFolder(const std::string& dir, Warnings& warnings);

// How loadConfig gets the machine-wide settings (a seam for the tests).
using MachineSettingsReader = std::function<MachineSettings(Warnings&)>;

// "http://localhost:3000" and "http://127.0.0.1:3000", the default origins of
// a web developer's own page.
bool isDevelopmentOrigin(std::string_view origin);

}  // namespace ordivex
