// macOS: the launch agent throws standard error away, so the log also goes to
// the user's log folder, where Console finds it.
#include "app/app_texts.h"
#include "app/log_file.h"
#include "base/path_join.h"
#include "config/config_path.h"

namespace ordivex {

std::string platformLogFile() {
  const std::string home = homeDir();
  if (home.empty()) return "";
  return joinPath({home, "Library", "Logs", "zentavolta-ordivex.log"});
}

std::string logPlaces() { return std::string(kLogPlacesDarwin); }

}  // namespace ordivex
