#include "app/usage.h"

#include <cstdio>

#include "app/log_file.h"
#include "base/build_config.h"
#include "config/config_path.h"

namespace ordivex {

std::optional<InfoWord> infoWord(std::string_view firstArg) {
  if (firstArg == "--help" || firstArg == "-h") return InfoWord::help;
  if (firstArg == "--version" || firstArg == "-V") return InfoWord::version;
  return std::nullopt;
}

std::string versionText() { return std::string("ordivex ") + kServiceVersion + "\n"; }

std::string usageText() {
  std::string s;
  s += "ordivex " + std::string(kServiceVersion) +
       " : lecture de la carte eID belge pour ZentaVolta, sur http://127.0.0.1 uniquement.\n";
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
  s += "Configuration : " + configDir() + "\n";
  s += "  origins : origines en plus, une par ligne (# : commentaire)\n";
  s += "  token   : le jeton d'appairage\n";
  s += "\n";
  s += "Journal : " + logPlaces() + "\n";
  return s;
}

std::optional<int> answerInfoWord(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const auto word = infoWord(argv[1]);
  if (!word) return std::nullopt;
  const std::string text = *word == InfoWord::help ? usageText() : versionText();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace ordivex
