#include "doctor/autostart_check.h"

namespace ordivex::doctor {

CheckResult judgeStartFile(const std::string& what, const std::string& path,
                           const std::optional<std::string>& content, const std::string& expected) {
  if (!content) {
    return failed("autostart",
                  "démarrage au login non installé (" + what + " " + path + " introuvable)",
                  "ordivex install");
  }
  if (*content != expected) {
    return failed("autostart",
                  what + " " + path + " : ne lance pas ce programme (autre chemin ou contenu)",
                  "ordivex install (depuis ce programme-ci) le remplace");
  }
  return passed("autostart", "démarrage au login installé : " + what + " " + path);
}

}  // namespace ordivex::doctor
