// Windows: the smart-card service is "Carte à puce" (SCardSvr); the dialog is
// the system's own task dialog.
#include "doctor/card_check.h"
#include "doctor/doctor_texts.h"
#include "doctor/system_check.h"

namespace ordivex::doctor {

std::string pcscAdvice() { return std::string(kPcscAdviceWindows); }

CheckResults checkPcscStart() { return {}; }

CheckResults checkDialogProgram(long long) {
  return {passed("dialog", std::string(kWindowsDialog))};
}

}  // namespace ordivex::doctor
