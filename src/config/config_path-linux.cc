// Linux: $XDG_CONFIG_HOME when it is an absolute path; otherwise none, and
// configDir falls back on the home directory.
#include <cstdlib>

#include "config/config_path.h"

namespace ordivex {

std::string platformUserConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  return "";
}

std::string machineSettingsPlace() { return "/etc/zentavolta-ordivex"; }

}  // namespace ordivex
