#include "base/messages.h"

#include <cstdio>
#include <initializer_list>

namespace ordivex {

namespace {

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto p : parts) out += p;
  return out;
}

}  // namespace

std::string listeningLine(long long port, std::string_view version) {
  return join(
      {"[ordivex] écoute sur http://127.0.0.1:", std::to_string(port), " (v", version, ")"});
}

std::string httpsLine(long long port, std::string_view fingerprint, std::string_view lastDay) {
  return join({"[ordivex] https sur https://127.0.0.1:", std::to_string(port),
               " (certificat SHA-256 ", fingerprint, ", valable jusqu'au ", lastDay, ")"});
}

std::string extraOriginsLine(std::size_t count, std::string_view originsPath) {
  return join({"[ordivex] +", std::to_string(count), " origine(s) lue(s) dans ", originsPath});
}

std::string allowedOriginsLine(std::string_view origins) {
  return join({"[ordivex] origines autorisées : ", origins});
}

std::string dialogPairingLine(std::string_view tokenPath) {
  return join({"[ordivex] appairage par dialogue natif \u00B7 jeton dans ", tokenPath});
}

std::string originNeverSentLine(std::string_view origin, std::string_view fault) {
  return join(
      {"[ordivex] attention : aucun navigateur n'envoie l'origine « ", origin, " » (", fault, ")"});
}

std::string pcscUnavailableLine(std::string_view resultName) {
  return join({"[ordivex] PC/SC indisponible : ", resultName});
}

std::string cardReadFailedLine(std::string_view reader, std::string_view detail) {
  return join({"[ordivex] lecture de la carte impossible (", reader, ") : ", detail});
}

std::string ipv6NotServedLine(std::string_view address, std::string_view call,
                              std::string_view reason) {
  return join({"[ordivex] attention : http://", address,
               " non servi, seul 127.0.0.1 l'est (listen tcp ", address, ": ", call, ": ", reason,
               ")"});
}

std::string alsoListeningLine(std::string_view address) {
  return join({"[ordivex] écoute aussi sur http://", address});
}

std::string noLongerServedLine(std::string_view address, std::string_view failure) {
  return join({"[ordivex] attention : http://", address, " n'est plus servi (", failure, ")"});
}

std::string connectionDroppedLine(std::string_view what) {
  return join({"http: Connection error: ", what, "; connection closed"});
}

std::string acceptRetryLine(std::string_view failure, std::string_view pause) {
  return join({"http: Accept error: ", failure, "; retrying in ", pause});
}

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

std::string runKeyInstalledLine(std::string_view runEntry) {
  return join({"[ordivex] \u2705 démarrage automatique installé (clé Run, au prochain login) : ",
               runEntry, " ; le service n'est pas lancé maintenant."});
}

std::string launchAgentInstalledLine(std::string_view plist, AgentState state) {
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
               " : Chromium, GNOME Web) : ", crt});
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

std::string keychainUntrustedLine(std::string_view crt) {
  return join({"[ordivex] \u2705 approbation du certificat retirée : ", crt});
}

std::string labelledFailureLine(std::string_view label, std::string_view failure) {
  return join({"[ordivex] ", label, " : ", failure});
}

std::string helpText(std::string_view version, std::string_view configDir,
                     std::string_view logPlaces) {
  std::string s;
  s += join(
      {"ordivex ", version,
       " : lecture de la carte eID belge pour ZentaVolta, sur http://127.0.0.1 uniquement.\n"});
  s += "\n";
  s += "Usage : ordivex [install | uninstall | doctor [--json] | --help | --version]\n";
  s += "\n";
  s += "  (sans argument)  démarre le service (port 8788 par défaut)\n";
  s += "  install          démarrage automatique au login (aussi -install, --install)\n";
  s += "  uninstall        retire le démarrage automatique (aussi -uninstall, --uninstall)\n";
  s += "  doctor           vérifie le service, le lecteur, la carte et la configuration,\n";
  s += "                   sans rien modifier (aussi -doctor, --doctor ; --json : en JSON)\n";
  s += "  -h, --help       affiche cette aide\n";
  s += "  -V, --version    affiche la version\n";
  s += "\n";
  s += "Variables d'environnement :\n";
  s += "  ORDIVEX_PORT             port d'écoute sur 127.0.0.1 (8788 par défaut)\n";
  s += "  ORDIVEX_ALLOWED_ORIGINS  origines web autorisées, séparées par des virgules\n";
  s += "                           (remplacent celles par défaut)\n";
  s += "  ORDIVEX_ALLOW_NO_TOKEN   1 : mode de développement sans jeton, jamais en production\n";
  s += "\n";
  s += join({"Configuration : ", configDir, "\n"});
  s += "  origins : origines en plus, une par ligne (# : commentaire)\n";
  s += "  token   : le jeton d'appairage\n";
  s += "\n";
  s += join({"Journal : ", logPlaces, "\n"});
  return s;
}

std::string versionText(std::string_view version) { return join({"ordivex ", version, "\n"}); }

}  // namespace ordivex

namespace ordivex::warning {

namespace {

std::string octal(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto p : parts) out += p;
  return out;
}

}  // namespace

std::string modeRepaired(std::string_view path, mode_t was, mode_t now) {
  return join({"[ordivex] droits corrigés : ", path, " (", octal(was), " → ", octal(now), ")"});
}

std::string folderUntrusted(std::string_view path, std::string_view reason) {
  return join(
      {"[ordivex] dossier de configuration non fiable, ignoré : ", path, " (", reason, ")"});
}

std::string originsIgnored(std::string_view path, std::string_view reason) {
  return join({"[ordivex] fichier d'origines ignoré : ", path, " (", reason, ")"});
}

std::string tokenUntrusted(std::string_view path, std::string_view reason) {
  return join({"[ordivex] jeton non fiable, ignoré : ", path, " (", reason,
               ") ; nouveau jeton pour cette exécution seulement, les pages appairées devront "
               "s'appairer à nouveau"});
}

std::string tokenUnreadable(std::string_view path, std::string_view reason) {
  return join({"[ordivex] jeton illisible, remplacé par un nouveau : ", path, " (", reason, ")"});
}

std::string tokenMalformed(std::string_view path) {
  return join(
      {"[ordivex] jeton mal formé (32 à 128 caractères 0-9a-f attendus), remplacé par un "
       "nouveau : ",
       path});
}

std::string tokenNotSaved(std::string_view reason) {
  return join({"[ordivex] jeton non enregistré (", reason,
               ") : les pages appairées devront s'appairer à nouveau après le prochain "
               "démarrage"});
}

std::string keyReplaced(std::string_view path, std::string_view reason) {
  return join({"[ordivex] attention : clé TLS ", path, " écartée (", reason,
               ") ; nouvelle clé et nouveau certificat"});
}

std::string certificateReplaced(std::string_view path, std::string_view reason) {
  return join({"[ordivex] certificat ", path, " remplacé (", reason,
               ") ; nouvelle clé et nouveau certificat"});
}

std::string httpsOff(std::string_view reason) {
  return join({"[ordivex] https désactivé (", reason, ") : seul http est servi"});
}

std::string originLineSkipped(std::string_view path, int lineNumber, std::string_view line,
                              std::string_view reason) {
  return join({"[ordivex] ligne ignorée dans ", path, ":", std::to_string(lineNumber), " : \"",
               escapeForLog(line), "\" (", reason, ")"});
}

std::string moreOriginLinesSkipped(std::string_view path, std::size_t count) {
  return join({"[ordivex] ", std::to_string(count), " autre(s) ligne(s) ignorée(s) dans ", path});
}

std::string tooLarge(std::size_t cap) { return "plus de " + std::to_string(cap) + " octets"; }

std::string escapeForLog(std::string_view text, std::size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  if (text.size() > limit) out += "...";
  return out;
}

}  // namespace ordivex::warning
