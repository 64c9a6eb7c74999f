// The texts of start-up: the start-up report, the log lines of the start and
// the stop, the usage printed by --help and what --version prints
// (app_texts.cc).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ordivex {

// The service was asked to stop (the signal's name follows the first part)
// while an approval dialog was open; the dialog was closed.
inline constexpr std::string_view kLogStopClosedDialog = "[ordivex] arrêt demandé (";
inline constexpr std::string_view kLogStopClosedDialogEnd = ") : dialogue d'autorisation fermé";

// The fatal line when no pairing token can be made at start; the failure's
// text follows.
inline constexpr std::string_view kLogTokenImpossible =
    "[ordivex] génération du jeton impossible : ";

// The start-up report: where the service listens and with which version.
std::string listeningLine(long long port, std::string_view version);

// The port of the range that this user's service takes, when it is not the
// first: the ports before it that other users' programs hold (`held`: "8788
// (uid 1001)", joined with ", "). The remembered port could not be written.
std::string portOfThisUserLine(long long port, std::string_view held);
std::string portNotRememberedLine(std::string_view path, std::string_view reason);

// How many origins the origins file added, and its path.
std::string extraOriginsLine(std::size_t count, std::string_view originsPath);

// The allowed origins, joined with ", ".
std::string allowedOriginsLine(std::string_view origins);

// The development mode without a token.
inline constexpr std::string_view kLogNoTokenMode =
    "[ordivex] \u26A0\uFE0F  MODE DEV SANS TOKEN (ORDIVEX_ALLOW_NO_TOKEN=1) \u2014 ne pas "
    "utiliser en prod";

// Pairing by the native dialog, and where the token is kept.
std::string dialogPairingLine(std::string_view tokenPath);

// Where the log goes, as the usage says it, on each system.
inline constexpr std::string_view kLogPlacesLinux =
    "sortie d'erreur standard ; démarré par systemd (ordivex install) : "
    "journalctl --user -u ordivex";
inline constexpr std::string_view kLogPlacesDarwin =
    "sortie d'erreur standard et ~/Library/Logs/zentavolta-ordivex.log "
    "(1 Mio au plus, le précédent gardé en .1)";
inline constexpr std::string_view kLogPlacesWindows =
    "sortie d'erreur standard et %LOCALAPPDATA%\\zentavolta-ordivex\\ordivex.log "
    "(1 Mio au plus, le précédent gardé en .1)";

// The usage printed by --help: the version, the configuration folder and
// where the log goes are the program's.
std::string helpText(std::string_view version, std::string_view configDir,
                     std::string_view machinePlace, std::string_view logPlaces);

// What --version prints: "ordivex <version>" and a line feed.
std::string versionText(std::string_view version);

// The manual page (man_page.h): where the usage's configuration folder is for
// any user of Linux, and the page's own parts around the usage.
inline constexpr std::string_view kManConfigDirLinux =
    "~/.config/zentavolta-ordivex ($XDG_CONFIG_HOME/zentavolta-ordivex quand XDG_CONFIG_HOME "
    "est un chemin absolu)";
inline constexpr std::string_view kManSection = "Commandes de l'utilisateur";
inline constexpr std::string_view kManHeadingName = "NOM";
inline constexpr std::string_view kManHeadingSynopsis = "SYNOPSIS";
inline constexpr std::string_view kManHeadingDescription = "DESCRIPTION";
inline constexpr std::string_view kManHeadingSeeAlso = "VOIR AUSSI";
inline constexpr std::string_view kManSeeAlso =
    "La documentation dans /usr/share/doc/ordivex : README.md, puis docs/ (l'API HTTP, "
    "les navigateurs, le démarrage au login, le déploiement, le support).";
// The word of the usage's synopsis line.
inline constexpr std::string_view kUsageWord = "Usage";

}  // namespace ordivex

namespace ordivex::warning {

// No https this run; plain HTTP only.
std::string httpsOff(std::string_view reason);

}  // namespace ordivex::warning
