// Linux: $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
#include <cstdlib>

#include "config_dir.h"
#include "path_join.h"

namespace ordivex {

std::string platformUserConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const std::string home = homeDir();
  if (home.empty()) return "";
  return joinPath({home, ".config"});
}

}  // namespace ordivex
