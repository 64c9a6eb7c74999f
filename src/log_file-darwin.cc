// macOS: the launch agent throws standard error away, so the log also goes to
// the user's log folder, where Console finds it.
#include "config_dir.h"
#include "log_file.h"
#include "path_join.h"

namespace ordivex {

std::string platformLogFile() {
  const std::string home = homeDir();
  if (home.empty()) return "";
  return joinPath({home, "Library", "Logs", "zentavolta-ordivex.log"});
}

std::string logPlaces() {
  return "sortie d'erreur standard et ~/Library/Logs/zentavolta-ordivex.log "
         "(1 Mio au plus, le précédent gardé en .1)";
}

}  // namespace ordivex
