/*
 * Builds the per-user folder path from the platform's base, or from HOME when that is empty,
 * without touching the disk.
 */
#include "config/config_path.h"

#include <cstdlib>

#include "base/path_join.h"

namespace ordivex {

std::string homeDir() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

std::string configDir() {
  std::string base = platformUserConfigDir();
  if (base.empty()) base = joinPath({homeDir(), ".config"});
  return joinPath({base, "zentavolta-ordivex"});
}

}  // namespace ordivex
