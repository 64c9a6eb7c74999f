/*
 * Builds the one-line French messages about the start at login and the certificate's trust, for
 * standard output or the log. Each function joins fixed text around its arguments and returns the
 * result; nothing is printed here and no line ends with a newline, which printLine in autostart.cc
 * adds. Paths and failure texts go in as given, without quoting. The check mark stands only in
 * lines that report a step done.
 */
#include "autostart/autostart_texts.h"

#include <string>

#include "base/text_join.h"

namespace ordivex {

// The check mark stands in both cases, since the unit is installed either way; running only
// chooses the ending, and the false one names the journal command to look at.
std::string systemdInstalledLine(std::string_view unit, bool running) {
  return join({"[ordivex] \u2705 démarrage automatique installé (systemd, au login) : ", unit,
               running ? " ; le service tourne maintenant."
                       : " ; le service ne tourne pas maintenant (journalctl --user -u ordivex)."});
}

std::string xdgInstalledLine(std::string_view entry) {
  return join(
      {"[ordivex] \u2705 démarrage automatique installé (XDG autostart, au prochain "
       "login) : ",
       entry,
       " ; pas de gestionnaire systemd utilisateur joignable, le service n'est pas lancé "
       "maintenant."});
}

std::string allUsersInstalledLine(std::string_view place) {
  return join({"[ordivex] \u2705 démarrage automatique installé pour tous les utilisateurs (",
               place, ", à leur prochain login)."});
}

// installAutostart passes the whole registry path, value name included. The ending holds because
// that function only writes the registry and starts no process.
std::string runKeyInstalledLine(std::string_view runEntry) {
  return join({"[ordivex] \u2705 démarrage automatique installé (clé Run, au prochain login) : ",
               runEntry, " ; le service n'est pas lancé maintenant."});
}

// The state chooses the middle part. Each ending opens with " ; " to follow the plist path and
// closes with a full stop, because another sentence comes after it.
std::string launchAgentInstalledLine(std::string_view plist, AgentState state) {
  // Views string literals, which outlive the switch. There is no default case, so a new AgentState
  // without its own case would leave this empty.
  std::string_view now;
  switch (state) {
    case AgentState::notPrinted:
      now =
          " ; chargé, mais launchctl print ne le montre pas : le service ne tourne pas "
          "maintenant.";
      break;
    case AgentState::running:
      now = " ; le service tourne maintenant.";
      break;
    case AgentState::notRunning:
      now =
          " ; chargé, le service ne tourne pas maintenant "
          "(~/Library/Logs/zentavolta-ordivex.log).";
      break;
  }
  // Said in all three states: even a service running now fails to start at a later login if that
  // switch is off.
  return join({"[ordivex] \u2705 démarrage automatique installé (launchd, au login) : ", plist, now,
               " macOS peut afficher « Éléments d'arrière-plan ajoutés » : laissez activé "
               "l'interrupteur d'ordivex sous « Autoriser en arrière-plan » (Réglages Système › "
               "Général), sans quoi il ne démarre pas."});
}

std::string certificateMissingLine(std::string_view crt) {
  return join({"[ordivex] certificat ", crt,
               " absent : le service le crée à son premier démarrage ; relancez ensuite « ordivex "
               "install » pour le faire approuver."});
}

std::string nssTrustedLine(std::string_view db, std::string_view crt) {
  return join({"[ordivex] \u2705 certificat approuvé pour ce compte (base NSS ", db,
               " : Chromium) : ", crt});
}

std::string nssUncheckedLine(std::string_view db) {
  return join({"[ordivex] certutil absent (paquet libnss3-tools) : la base NSS ", db,
               " n'a pas été vérifiée."});
}

std::string nssUntrustedLine(std::string_view db) {
  return join({"[ordivex] \u2705 certificat retiré de la base NSS ", db, "."});
}

std::string keychainTrustedLine(std::string_view keychain, std::string_view crt) {
  return join({"[ordivex] \u2705 certificat approuvé pour ce compte (trousseau ", keychain,
               " : Safari, Chrome) : ", crt});
}

// Speaks of the trust alone, where keychainRemovedLine says that the certificate itself left the
// keychain.
std::string keychainUntrustedLine(std::string_view crt) {
  return join({"[ordivex] \u2705 approbation du certificat retirée : ", crt});
}

std::string keychainRemovedLine(std::string_view keychain, std::string_view crt) {
  return join({"[ordivex] \u2705 certificat retiré du trousseau ", keychain, " : ", crt});
}

std::string certificateNotTrustedLogLine(std::string_view crt) {
  return join({"[ordivex] certificat ", crt,
               " non approuvé : Safari ne joint pas le service en https tant que « ordivex "
               "install » ne l'a pas fait approuver."});
}

// The failure lands between parentheses in mid-sentence, so it reads best as a short fragment
// without a final full stop.
std::string renewedTrustFailedLine(std::string_view crt, std::string_view failure) {
  return join({"[ordivex] nouveau certificat ", crt, " non approuvé (", failure,
               ") : Safari ne joint pas le service en https ; lancez « ordivex install »."});
}

std::string launchAgentNoSessionLine(std::string_view plist) {
  return join({"[ordivex] démarrage automatique installé (launchd) : ", plist,
               " ; pas de session graphique ouverte pour ce compte ici (ssh ?) : lancez "
               "« ordivex install » dans le Terminal de la session de l'utilisateur, ou il "
               "démarrera à sa prochaine ouverture de session."});
}

// With kInstallLabel and "x" this gives "[ordivex] installation du démarrage auto : x". The prefix
// is added here, so neither argument should carry it.
std::string labelledFailureLine(std::string_view label, std::string_view failure) {
  return join({"[ordivex] ", label, " : ", failure});
}

}  // namespace ordivex
