// Linux: pcscd.socket (socket activation of pcscd, through systemctl when the
// system has it), zenity and a graphical display.
#include <cstdlib>

#include "autostart/tool.h"
#include "base/trim.h"
#include "doctor/card_check.h"
#include "doctor/system_check.h"

namespace ordivex::doctor {

std::string pcscAdvice() {
  return "démarrez pcscd : sudo systemctl enable --now pcscd.socket (paquet pcscd)";
}

CheckResults checkPcscStart() {
  if (!onPath("systemctl")) {
    return {skipped("pcscd-socket", "pcscd.socket non vérifié", "pas de systemctl sur ce système")};
  }
  const Expected<ToolAnswer> a = runTool({"systemctl", "is-enabled", "pcscd.socket"}, kProbeLimit);
  if (!a)
    return {failed("pcscd-socket", "pcscd.socket non vérifié : " + a.error().text, pcscAdvice())};
  const std::string_view said = trimSpace(a->output);
  const std::string state(said.substr(0, said.find('\n')));
  if (a->status == 0 && state == "enabled") {
    return {passed("pcscd-socket", "pcscd.socket activé (pcscd démarre à la demande)")};
  }
  return {failed("pcscd-socket",
                 "pcscd.socket non activé (" + (state.empty() ? "sans réponse" : state) + ")",
                 "sudo systemctl enable --now pcscd.socket")};
}

CheckResults checkDialogProgram() {
  CheckResults out;
  if (onPath("zenity")) {
    out.push_back(passed("dialog", "zenity présent (dialogue d'appairage)"));
  } else {
    out.push_back(failed("dialog", "zenity absent : le dialogue d'appairage ne peut pas s'afficher",
                         "sudo apt install zenity"));
  }
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0')) {
    out.push_back(passed("display", std::string("affichage graphique : ") +
                                        (wayland != nullptr && *wayland != '\0'
                                             ? std::string("WAYLAND_DISPLAY=") + wayland
                                             : std::string("DISPLAY=") + x)));
  } else {
    out.push_back(failed("display", "pas d'affichage graphique (ni DISPLAY ni WAYLAND_DISPLAY)",
                         "lancez ordivex depuis la session graphique de l'utilisateur "
                         "(ordivex install)"));
  }
  return out;
}

}  // namespace ordivex::doctor
