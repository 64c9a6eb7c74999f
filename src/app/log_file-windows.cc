// Windows: nothing shows a background program's standard error, so the log
// also goes to the local (not roaming) application data folder.
#include <windows.h>
// After windows.h:
#include <shlobj.h>

#include "app/app_texts.h"
#include "app/log_file.h"
#include "base/path_join.h"
#include "base/win_text.h"

namespace ordivex {

std::string platformLogFile() {
  const std::string dir = knownFolderPath(FOLDERID_LocalAppData);
  if (dir.empty()) return "";
  return joinPath({dir, "zentavolta-ordivex", "ordivex.log"});
}

std::string logPlaces() { return std::string(kLogPlacesWindows); }

}  // namespace ordivex
