// macOS: the per-user launch agent. Only its file is written or removed; the
// launch agent facility reads it at the next login.
#include <unistd.h>

#include <cerrno>

#include "autostart/autostart.h"
#include "autostart/autostart_plist.h"
#include "base/build_config.h"
#include "base/exe_path.h"
#include "base/file_io.h"
#include "base/path_join.h"
#include "base/sys_error.h"

namespace ordivex {

Expected<std::string> installAutostart() {
  const Expected<std::string> exe = executablePath();
  if (!exe) return fail(exe.error());
  const std::string path = plistPath();
  if (auto made = makeDirs(parentDir(path), 0755); !made) return fail(made.error());
  if (auto w = writeFileAtomically(path, plistContent(kAgentLabel, *exe), 0644); !w) {
    return fail(w.error());
  }
  return std::string("[ordivex] \u2705 démarrage automatique installé (au login).");
}

Expected<void> uninstallAutostart() {
  const std::string path = plistPath();
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return fail(sysErrorText("remove", path, errno));
}

}  // namespace ordivex
