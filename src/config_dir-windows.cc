// Windows: the roaming application data folder (%APPDATA%), from the
// known-folder API.
#include <windows.h>
// After windows.h:
#include <shlobj.h>

#include "config_dir.h"
#include "win_text.h"

namespace ordivex {

std::string platformUserConfigDir() { return knownFolderPath(FOLDERID_RoamingAppData); }

}  // namespace ordivex
