// macOS: $HOME/Library/Application Support.
#include "config/config_path.h"

namespace ordivex {

// Without HOME the result stays empty, so configDir takes its fallback instead of the machine-wide
// "/Library/Application Support".
std::string platformUserConfigDir() {
  const std::string home = homeDir();
  if (home.empty()) return "";
  return home + "/Library/Application Support";
}

std::string machineSettingsPlace() { return "/Library/Application Support/zentavolta-ordivex"; }

}  // namespace ordivex
