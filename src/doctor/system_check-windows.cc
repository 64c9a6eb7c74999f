// Windows: the smart-card service is "Carte à puce" (SCardSvr); the dialog is
// the system's own task dialog.
#include "doctor/card_check.h"
#include "doctor/system_check.h"

namespace ordivex::doctor {

std::string pcscAdvice() {
  return "rebranchez le lecteur (Windows démarre le service « Carte à puce » avec lui)";
}

CheckResults checkPcscStart() { return {}; }

CheckResults checkDialogProgram() {
  return {passed("dialog", "dialogue d'appairage de Windows (intégré)")};
}

}  // namespace ordivex::doctor
