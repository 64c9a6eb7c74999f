// macOS: the smart-card service is the system's own; the dialog is shown by
// osascript.
#include "autostart/tool.h"
#include "doctor/card_check.h"
#include "doctor/doctor_texts.h"
#include "doctor/system_check.h"

namespace ordivex::doctor {

std::string pcscAdvice() { return std::string(kPcscAdviceDarwin); }

CheckResults checkPcscStart() { return {}; }

CheckResults checkDialogProgram(long long) {
  if (onPath("osascript")) return {passed("dialog", std::string(kOsascriptPresent))};
  return {failed("dialog", std::string(kOsascriptMissing), std::string(kPathAdvice))};
}

}  // namespace ordivex::doctor
