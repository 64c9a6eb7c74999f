// Windows: nothing shows a background program's standard error, so the log
// also goes to the local (not roaming) application data folder.
#include <windows.h>
// After windows.h:
#include <shlobj.h>

#include "log_file.h"
#include "path_join.h"
#include "win_text.h"

namespace ordivex {

std::string platformLogFile() {
  wchar_t* path = nullptr;
  std::string dir;
  if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &path) == S_OK) {
    dir = toUtf8(path);
  }
  ::CoTaskMemFree(path);
  if (dir.empty()) return "";
  for (char& c : dir) {
    if (c == '\\') c = '/';
  }
  return joinPath({dir, "zentavolta-ordivex", "ordivex.log"});
}

std::string logPlaces() {
  return "sortie d'erreur standard et %LOCALAPPDATA%\\zentavolta-ordivex\\ordivex.log "
         "(1 Mio au plus, le précédent gardé en .1)";
}

}  // namespace ordivex
