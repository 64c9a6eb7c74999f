// macOS: the smart-card service is the system's own; the dialog is shown by
// osascript.
#include "autostart/tool.h"
#include "doctor/card_check.h"
#include "doctor/system_check.h"

namespace ordivex::doctor {

std::string pcscAdvice() { return "rebranchez le lecteur ; si cela persiste, redémarrez le Mac"; }

CheckResults checkPcscStart() { return {}; }

CheckResults checkDialogProgram() {
  if (onPath("osascript")) return {passed("dialog", "osascript présent (dialogue d'appairage)")};
  return {failed("dialog", "osascript introuvable : le dialogue d'appairage ne peut pas s'afficher",
                 "vérifiez que PATH contient /usr/bin")};
}

}  // namespace ordivex::doctor
