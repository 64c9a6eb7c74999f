// Linux: pcscd.socket (socket activation of pcscd, through systemctl when the
// system has it), zenity and a graphical display.
#include <cstdlib>

#include "autostart/tool.h"
#include "base/trim.h"
#include "doctor/card_check.h"
#include "doctor/doctor_texts.h"
#include "doctor/system_check.h"

namespace ordivex::doctor {

std::string pcscAdvice() { return std::string(kPcscAdviceLinux); }

CheckResults checkPcscStart() {
  if (!onPath("systemctl")) {
    return {skipped("pcscd-socket", std::string(kPcscSocketUnchecked), std::string(kNoSystemctl))};
  }
  const Expected<ToolAnswer> a = runTool({"systemctl", "is-enabled", "pcscd.socket"}, kProbeLimit);
  if (!a) return {failed("pcscd-socket", pcscSocketUncheckedLine(a.error().text), pcscAdvice())};
  const std::string_view said = trimSpace(a->output);
  const std::string state(said.substr(0, said.find('\n')));
  if (a->status == 0 && state == "enabled") {
    return {passed("pcscd-socket", std::string(kPcscSocketEnabled))};
  }
  return {failed("pcscd-socket",
                 pcscSocketDisabledLine(state.empty() ? kNoAnswer : std::string_view(state)),
                 std::string(kEnablePcscSocketAdvice))};
}

CheckResults checkDialogProgram() {
  CheckResults out;
  if (onPath("zenity")) {
    out.push_back(passed("dialog", std::string(kZenityPresent)));
  } else {
    out.push_back(failed("dialog", std::string(kZenityMissing), std::string(kInstallZenityAdvice)));
  }
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0')) {
    const bool onWayland = wayland != nullptr && *wayland != '\0';
    out.push_back(passed("display", onWayland ? displayLine("WAYLAND_DISPLAY", wayland)
                                              : displayLine("DISPLAY", x)));
  } else {
    out.push_back(failed("display", std::string(kNoDisplay), std::string(kGraphicalSessionAdvice)));
  }
  return out;
}

}  // namespace ordivex::doctor
