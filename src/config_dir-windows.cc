// Windows: the roaming application data folder (%APPDATA%), from the
// known-folder API, with forward slashes as everywhere in the service (Win32
// takes them as separators).
#include <windows.h>
// After windows.h:
#include <shlobj.h>

#include "config_dir.h"
#include "win_text.h"

namespace ordivex {

std::string platformUserConfigDir() {
  wchar_t* path = nullptr;
  std::string dir;
  if (::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path) == S_OK) {
    dir = toUtf8(path);
  }
  ::CoTaskMemFree(path);
  for (char& c : dir) {
    if (c == '\\') c = '/';
  }
  return dir;
}

}  // namespace ordivex
