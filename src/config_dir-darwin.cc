// macOS: $HOME/Library/Application Support.
#include "config_dir.h"

namespace ordivex {

std::string platformUserConfigDir() {
  const std::string home = homeDir();
  if (home.empty()) return "";
  return home + "/Library/Application Support";
}

}  // namespace ordivex
