// Windows: the roaming application data folder (%APPDATA%), from the
// known-folder API.
#include <windows.h>
// After windows.h:
#include <shlobj.h>

#include "base/win_text.h"
#include "config/config_path.h"

namespace ordivex {

std::string platformUserConfigDir() { return knownFolderPath(FOLDERID_RoamingAppData); }

std::string machineSettingsPlace() { return "HKLM\\Software\\Policies\\ZentaVolta\\ordivex"; }

}  // namespace ordivex
