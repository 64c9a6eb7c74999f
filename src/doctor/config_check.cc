#include "doctor/config_check.h"

#include "base/messages.h"
#include "base/path_join.h"
#include "base/trim.h"
#include "config/browser_origin.h"
#include "config/config_folder.h"
#include "config/origins_file.h"
#include "config/token_store.h"

namespace ordivex::doctor {

namespace {

constexpr std::size_t kTokenFileCap = 4096;

// A start-up warning without its "[ordivex] " prefix.
std::string unprefixed(std::string_view line) {
  constexpr std::string_view kPrefix = "[ordivex] ";
  if (line.substr(0, kPrefix.size()) == kPrefix) line.remove_prefix(kPrefix.size());
  return std::string(line);
}

std::string untrustedAdvice(std::string_view reason, const std::string& path, const char* mode) {
  if (reason == warning::kOwnedByOther) {
    return "il doit vous appartenir : supprimez-le, ou rendez-le vôtre (chown)";
  }
  return std::string("chmod ") + mode + " '" + path + "' (le service le corrige à son démarrage)";
}

CheckResult folderLine(const ConfigFolder& folder, const Warnings& warnings, bool exists) {
  const std::string& dir = folder.path();
  if (!exists) {
    return skipped("config-folder", "dossier de configuration " + dir + " absent",
                   "le service le crée à son premier démarrage");
  }
  if (!folder.trusted()) {
    const std::string reason = warnings.empty() ? std::string() : warnings.front();
    const bool other = reason.find(warning::kOwnedByOther) != std::string::npos;
    return failed(
        "config-folder", unprefixed(reason),
        untrustedAdvice(other ? warning::kOwnedByOther : warning::kWritableByOthers, dir, "700"));
  }
  return passed("config-folder", "dossier de configuration " + dir + " (à vous seul)");
}

CheckResult tokenLine(const ConfigFolder& folder, const Settings& settings) {
  using Kind = FileRefusal::Kind;
  const std::string path = joinPath({folder.path(), "token"});
  if (settings.allowNoToken) {
    return failed("token", "mode de développement sans jeton (ORDIVEX_ALLOW_NO_TOKEN=1)",
                  "jamais en production : retirez ORDIVEX_ALLOW_NO_TOKEN");
  }
  Warnings ignored;
  const Expected<std::string, FileRefusal> content =
      folder.read("token", kTokenFileCap, 077, ignored);
  if (!content) {
    const FileRefusal& r = content.error();
    switch (r.kind) {
      case Kind::missing:
        return skipped("token", "jeton " + path + " absent",
                       "le service le crée à son premier démarrage");
      case Kind::unreadable:
        return failed(
            "token", "jeton " + path + " illisible",
            "supprimez-le : le service en crée un nouveau (il faudra appairer à nouveau)");
      case Kind::refused:
        return failed(
            "token", "jeton " + path + " refusé (" + r.reason + ")",
            "supprimez-le : le service en crée un nouveau (il faudra appairer à nouveau)");
      case Kind::untrusted:
        if (r.reason == warning::kFolderUntrusted) {
          return failed("token", "jeton " + path + " non utilisé (" + r.reason + ")",
                        "corrigez d'abord le dossier de configuration");
        }
        return failed("token", "jeton " + path + " non fiable (" + r.reason + ")",
                      untrustedAdvice(r.reason, path, "600"));
    }
  }
  if (!isTokenText(trimSpace(*content))) {
    return failed("token", "le fichier " + path + " ne contient pas un jeton de la forme attendue",
                  "supprimez-le : le service en crée un nouveau (il faudra appairer à nouveau)");
  }
  return passed("token", "jeton " + path + " (forme attendue, à vous seul)");
}

}  // namespace

CheckResults checkConfig(const Settings& settings, const std::string& dir) {
  CheckResults out;
  Warnings folderWarnings;
  const ConfigFolder folder(dir, folderWarnings, Repair::none);
  out.push_back(folderLine(folder, folderWarnings, folder.found()));
  out.push_back(tokenLine(folder, settings));

  // The origins, as the start-up report gives them.
  Warnings originWarnings;
  const std::vector<std::string> extra = readExtraOrigins(folder, originWarnings);
  const std::string originsPath = joinPath({dir, "origins"});
  for (const auto& w : originWarnings) {
    out.push_back(failed("origins", unprefixed(w),
                         "corrigez " + originsPath + " (une origine par ligne, # : commentaire)"));
  }
  std::vector<std::string> all = settings.allowedOrigins.ordered();
  all.insert(all.end(), extra.begin(), extra.end());
  std::string list;
  for (const auto& o : all) list += (list.empty() ? "" : ", ") + o;
  if (all.empty()) {
    out.push_back(failed(
        "origins", "aucune origine autorisée",
        "nommez celles de l'application web dans ORDIVEX_ALLOWED_ORIGINS ou " + originsPath));
  } else {
    out.push_back(passed("origins", "origines autorisées : " + list +
                                        (extra.empty() ? std::string()
                                                       : " (+" + std::to_string(extra.size()) +
                                                             " lue(s) dans " + originsPath + ")")));
  }
  for (const auto& o : all) {
    const std::string_view fault = originFormFault(o);
    if (fault.empty()) continue;
    out.push_back(failed(
        "origins", "aucun navigateur n'envoie l'origine « " + o + " » (" + std::string(fault) + ")",
        "écrivez-la comme un navigateur : schéma://hôte[:port], en minuscules, "
        "sans barre finale"));
  }
  return out;
}

}  // namespace ordivex::doctor
