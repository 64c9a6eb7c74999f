/*
 * Builds the French texts of start-up by joining fixed wording with values the caller passes in.
 * The functions keep no state and print nothing: each returns a new string, so they can be called
 * in any order. The log lines come back without a line feed, while the help and version texts end
 * with their own.
 */
#include "app/app_texts.h"

#include <string>

#include "base/text_join.h"

namespace ordivex {

// takeUsersPort calls this only when some ports, but not the whole range, are held by others. Port
// 8790 with held "8788 (uid 1001), 8789 (?)" names both holders, "?" being one that could not be
// told. The range is spelled out here and must follow kFirstPort and kLastPort.
std::string portOfThisUserLine(long long port, std::string_view held) {
  return join({"[ordivex] port ", std::to_string(port),
               " pour cet utilisateur (ports 8788 à 8797) : ", held,
               " tenu(s) par d'autres utilisateurs"});
}

// A failed write does not stop the start: listenPort is already set when takeUsersPort adds this
// line.
std::string portNotRememberedLine(std::string_view path, std::string_view reason) {
  return join({"[ordivex] attention : port non retenu dans ", path, " (", reason, ")"});
}

// The "v" is added here, so version comes without one: "1.2" gives "(v1.2)".
std::string listeningLine(long long port, std::string_view version) {
  return join(
      {"[ordivex] écoute sur http://127.0.0.1:", std::to_string(port), " (v", version, ")"});
}

// A count of 0 would read "+0", so leaving the line out is up to the caller.
std::string extraOriginsLine(std::size_t count, std::string_view originsPath) {
  return join({"[ordivex] +", std::to_string(count), " origine(s) lue(s) dans ", originsPath});
}

std::string allowedOriginsLine(std::string_view origins) {
  return join({"[ordivex] origines autorisées : ", origins});
}

// Takes the token's path, never its value, which keeps the secret out of this line.
std::string dialogPairingLine(std::string_view tokenPath) {
  return join({"[ordivex] appairage par dialogue natif \u00B7 jeton dans ", tokenPath});
}

std::string helpText(std::string_view version, std::string_view configDir,
                     std::string_view machinePlace, std::string_view logPlaces) {
  std::string s;
  s += join({"ordivex ", version,
             " : lecture de la carte eID belge pour ZentaVolta, sur 127.0.0.1 uniquement\n"
             "(http, et https sur le même port hors Windows).\n"});
  s += "\n";
  // The first word repeats kUsageWord; change both together.
  s += "Usage : ordivex [install | uninstall | doctor [--json] | --help | --version]\n";
  s += "\n";
  s += "  (sans argument)  démarre le service (port 8788 par défaut)\n";
  s += "  install          démarrage automatique au login et certificat approuvé pour https\n";
  s += "                   (aussi -install, --install)\n";
  s += "  uninstall        retire le démarrage automatique et le certificat\n";
  s += "                   (aussi -uninstall, --uninstall)\n";
  s += "    --all-users    après install ou uninstall : pour tous les utilisateurs (macOS, root)\n";
  s += "  doctor           vérifie le service, le lecteur, la carte et la configuration,\n";
  s += "                   sans rien modifier (aussi -doctor, --doctor ; --json : en JSON)\n";
  s += "  -h, --help       affiche cette aide\n";
  s += "  -V, --version    affiche la version\n";
  s += "\n";
  s += "Variables d'environnement :\n";
  // Descriptions start at column 27, two spaces after the longest name, ORDIVEX_ALLOWED_ORIGINS.
  s += "  ORDIVEX_PORT             port d'écoute sur 127.0.0.1 (8788 par défaut, ou le premier\n";
  s += "                           de 8788 à 8797 qu'aucun autre utilisateur ne tient)\n";
  s += "  ORDIVEX_ALLOWED_ORIGINS  origines web autorisées, séparées par des virgules\n";
  s += "                           (remplacent celles par défaut)\n";
  s += "  ORDIVEX_ALLOW_NO_TOKEN   1 : mode de développement sans jeton, jamais en production\n";
  s += "\n";
  s += join({"Configuration : ", configDir, "\n"});
  s += "  origins : origines en plus, une par ligne (# : commentaire)\n";
  s += "  token   : le jeton d'appairage\n";
  s += "  port    : le port de 8788 à 8797 retenu, quand ce n'est pas 8788\n";
  s += join({"Réglages de la machine (origins, production) : ", machinePlace, "\n"});
  s += "\n";
  s += join({"Journal : ", logPlaces, "\n"});
  return s;
}

std::string versionText(std::string_view version) { return join({"ordivex ", version, "\n"}); }

}  // namespace ordivex

namespace ordivex::warning {

std::string httpsOff(std::string_view reason) {
  return join({"[ordivex] https désactivé (", reason, ") : seul http est servi"});
}

}  // namespace ordivex::warning
