// Every text the service writes for people, gathered in one place: the
// replies of /eid and /pair with the card read's failures, the approval
// dialog, the lines of the log, the command words' result lines and the
// usage. Lines with parts of their own are built by the functions here
// (messages.cc), from plain strings and numbers only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace ordivex {

// Replies (the value of "error" in the JSON body).
inline constexpr std::string_view kErrorBadHost = "bad host";
inline constexpr std::string_view kErrorMethodNotAllowed = "method not allowed";
inline constexpr std::string_view kErrorOriginNotAllowed = "origin not allowed";
inline constexpr std::string_view kErrorBadToken = "invalid or missing token";
inline constexpr std::string_view kErrorTooManyStreams = "too many event streams";
inline constexpr std::string_view kPairingBusy = "une demande d'autorisation est déjà en cours";
inline constexpr std::string_view kPairingRefused = "autorisation refusée";

// The router's plain-text reply to a path it does not serve.
inline constexpr std::string_view kNotFoundBody = "404 page not found\n";

// The failures of a card read (readEidOnce), shown to users as they are.
inline constexpr std::string_view kErrorNoPcsc = "PC/SC indisponible (pcscd non démarré ?)";
inline constexpr std::string_view kErrorReadFailed = "lecture de la carte impossible";
inline constexpr std::string_view kErrorNoCard = "aucune carte lue (lecteur/carte absent ?)";
// The failure of readCardFile when the file cannot be selected.
inline constexpr std::string_view kErrorSelectFailed = "SELECT échoué";

// The approval dialog.
inline constexpr std::string_view kDialogTitle = "ZentaVolta — lecteur de cartes";
inline constexpr std::string_view kApproveButton = "Autoriser";
inline constexpr std::string_view kRefuseButton = "Refuser";

// The message's two paragraphs, the first with "%s" where the origin goes,
// and the whole message: the two with a blank line between.
inline constexpr std::string_view kDialogFirstParagraph =
    "%s souhaite lire la carte d'identité insérée dans votre lecteur.";
inline constexpr std::string_view kDialogSecondParagraph =
    "N'autorisez que si vous venez de le demander dans ZentaVolta.";
inline constexpr std::string_view kDialogMessageTemplate =
    "%s souhaite lire la carte d'identité insérée dans votre lecteur.\n\n"
    "N'autorisez que si vous venez de le demander dans ZentaVolta.";
static_assert(kDialogMessageTemplate.substr(0, kDialogFirstParagraph.size()) ==
              kDialogFirstParagraph);
static_assert(kDialogMessageTemplate.substr(kDialogFirstParagraph.size(), 2) == "\n\n");
static_assert(kDialogMessageTemplate.substr(kDialogFirstParagraph.size() + 2) ==
              kDialogSecondParagraph);

// The AppleScript statement, with "%s" where the quoted message goes. It
// names the title and the buttons above.
inline constexpr std::string_view kDialogScriptTemplate =
    "display dialog %s with title \"ZentaVolta — lecteur de cartes\" "
    "buttons {\"Refuser\",\"Autoriser\"} default button \"Refuser\" with icon caution";
static_assert(kDialogScriptTemplate.find(kDialogTitle) != std::string_view::npos);
static_assert(kDialogScriptTemplate.find("{\"Refuser\",\"Autoriser\"}") != std::string_view::npos);

// Log lines of a pairing: each text is followed by the origin.
inline constexpr std::string_view kLogPairingAsked = "[ordivex] demande d'appairage de ";
inline constexpr std::string_view kLogPairingAskedEnd = " — dialogue affiché";
inline constexpr std::string_view kLogPairingGranted = "[ordivex] appairage accordé à ";
inline constexpr std::string_view kLogPairingRefused =
    "[ordivex] appairage refusé (ou expiré) pour ";
// The page that asked went away while its dialog was open: the origin goes
// between the two parts.
inline constexpr std::string_view kLogPairingAbandoned = "[ordivex] appairage abandonné par ";
inline constexpr std::string_view kLogPairingAbandonedEnd = " (page fermée)";

// The service was asked to stop (the signal's name follows the first part)
// while an approval dialog was open; the dialog was closed.
inline constexpr std::string_view kLogStopClosedDialog = "[ordivex] arrêt demandé (";
inline constexpr std::string_view kLogStopClosedDialogEnd = ") : dialogue d'autorisation fermé";

// The log line when the dialog cannot be shown: the start failure's text
// goes between the two parts.
inline constexpr std::string_view kLogDialogUnavailable =
    "[ordivex] dialogue d'autorisation indisponible (";
inline constexpr std::string_view kLogDialogUnavailableEnd = ") — refus";

// The fatal line when no pairing token can be made at start; the failure's
// text follows.
inline constexpr std::string_view kLogTokenImpossible =
    "[ordivex] génération du jeton impossible : ";

// The start-up report: where the service listens and with which version.
std::string listeningLine(long long port, std::string_view version);

// https served, with the certificate's SHA-256 fingerprint and its last day
// (YYYY-MM-DD, UTC).
std::string httpsLine(long long port, std::string_view fingerprint, std::string_view lastDay);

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

// An allowed origin in a form no browser sends, and what is wrong with it.
std::string originNeverSentLine(std::string_view origin, std::string_view fault);

// What is wrong with an allowed origin that no browser sends in that form.
inline constexpr std::string_view kOriginNoScheme = "schéma absent, comme http:// ou https://";
inline constexpr std::string_view kOriginUppercase = "majuscules dans le schéma ou l'hôte";
inline constexpr std::string_view kOriginTrailingSlash = "barre oblique finale";
inline constexpr std::string_view kOriginPathAfterHost = "chemin, requête ou fragment après l'hôte";
inline constexpr std::string_view kOriginBadHost = "hôte absent ou mal formé";
inline constexpr std::string_view kOriginNonAsciiHost =
    "hôte non ASCII, un navigateur l'écrit en xn--…";
inline constexpr std::string_view kOriginBadPort = "port vide ou mal écrit";
inline constexpr std::string_view kOriginDefaultPort =
    "port par défaut écrit, un navigateur l'omet";

// PC/SC cannot be used; the PC/SC result's name follows.
std::string pcscUnavailableLine(std::string_view resultName);

// A card in `reader` could not be read, and why.
std::string cardReadFailedLine(std::string_view reader, std::string_view detail);

// The [::1] listener: not served (the call that failed and the system's
// reason), served, or no longer served after an accept failure.
std::string ipv6NotServedLine(std::string_view address, std::string_view call,
                              std::string_view reason);
std::string alsoListeningLine(std::string_view address);
std::string noLongerServedLine(std::string_view address, std::string_view failure);

// A connection dropped by an exception, and an accept failure that passes.
std::string connectionDroppedLine(std::string_view what);
std::string acceptRetryLine(std::string_view failure, std::string_view pause);

// The command words "install" and "uninstall": the labels of their fatal
// lines, the line after a successful uninstall, and a certificate step
// that failed.
inline constexpr std::string_view kInstallLabel = "installation du démarrage auto";
inline constexpr std::string_view kUninstallLabel = "retrait du démarrage auto";
inline constexpr std::string_view kTrustLabel = "approbation du certificat";
inline constexpr std::string_view kUntrustLabel = "retrait du certificat";
inline constexpr std::string_view kUninstalledLine =
    "[ordivex] \u2705 démarrage automatique retiré.";

// The start at login installed: a systemd user unit (`running`: the service
// runs now), an XDG autostart entry, the Run key's entry on Windows, or a
// launch agent in one of its states after the load.
std::string systemdInstalledLine(std::string_view unit, bool running);
std::string xdgInstalledLine(std::string_view entry);
std::string runKeyInstalledLine(std::string_view runEntry);
enum class AgentState { notPrinted, running, notRunning };
std::string launchAgentInstalledLine(std::string_view plist, AgentState state);

// The certificate's trust: the file is missing, certutil is missing, the
// NSS database or the keychain trusts it or no longer does.
std::string certificateMissingLine(std::string_view crt);
inline constexpr std::string_view kNoCertutilLine =
    "[ordivex] certificat non approuvé : certutil absent (paquet libnss3-tools) ; Chromium et "
    "GNOME Web ne s'y fieront pas en https (http reste possible).";
std::string nssTrustedLine(std::string_view db, std::string_view crt);
std::string nssUncheckedLine(std::string_view db);
std::string nssUntrustedLine(std::string_view db);
std::string keychainTrustedLine(std::string_view keychain, std::string_view crt);
std::string keychainUntrustedLine(std::string_view crt);

// "[ordivex] <label> : <failure>".
std::string labelledFailureLine(std::string_view label, std::string_view failure);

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
                     std::string_view logPlaces);

// What --version prints: "ordivex <version>" and a line feed.
std::string versionText(std::string_view version);

}  // namespace ordivex

// The log lines about the configuration folder and its files: repairs, files
// ignored, the token replaced or kept for this run only, and the origins
// file's lines skipped.
namespace ordivex::warning {

// The mode of something the service owns was too open and is now `now`.
std::string modeRepaired(std::string_view path, mode_t was, mode_t now);

// The configuration folder is not the user's alone; nothing in it is used.
std::string folderUntrusted(std::string_view path, std::string_view reason);

// The origins file is not read.
std::string originsIgnored(std::string_view path, std::string_view reason);

// The token file cannot be trusted: a fresh token serves this run only.
std::string tokenUntrusted(std::string_view path, std::string_view reason);

// The token file cannot be read as a file: a new token replaces it.
std::string tokenUnreadable(std::string_view path, std::string_view reason);

// The token file holds no token of the expected form: a new one replaces it.
std::string tokenMalformed(std::string_view path);

// The new token could not be stored.
std::string tokenNotSaved(std::string_view reason);

// The installation's TLS key may have leaked or is not the service's: a new
// key and certificate replace both.
std::string keyReplaced(std::string_view path, std::string_view reason);

// The installation's certificate cannot serve: a new key and certificate
// replace both.
std::string certificateReplaced(std::string_view path, std::string_view reason);

// No https this run; plain HTTP only.
std::string httpsOff(std::string_view reason);

// A line of the origins file that is no origin; `line` is shown escaped.
std::string originLineSkipped(std::string_view path, int lineNumber, std::string_view line,
                              std::string_view reason);

// More lines were skipped than are shown one by one.
std::string moreOriginLinesSkipped(std::string_view path, std::size_t count);

// The reasons.
inline constexpr std::string_view kKeyMissing = "clé absente ou illisible";
// Why an installed certificate or a new one cannot serve; the texts ending
// in " : " are followed by the library's reason.
inline constexpr std::string_view kCertificateUnreadable = "certificat illisible : ";
inline constexpr std::string_view kKeyUnreadable = "clé illisible";
inline constexpr std::string_view kKeyMismatch = "ne correspond pas à la clé";
inline constexpr std::string_view kEndDateUnreadable = "date de fin illisible";
inline constexpr std::string_view kKeyNotMade = "clé P-256 : ";
inline constexpr std::string_view kCertificateNotSigned = "certificat : ";
inline constexpr std::string_view kNoTlsOnWindows = "TLS non disponible sous Windows";
inline constexpr std::string_view kCertificateNotMade = "certificat impossible à créer : ";
inline constexpr std::string_view kCertificateNotStored = "certificat non enregistré : ";
inline constexpr std::string_view kOwnedByOther = "appartient à un autre utilisateur";
inline constexpr std::string_view kWritableByOthers = "modifiable par d'autres utilisateurs";
inline constexpr std::string_view kOpenToOthers = "accessible à d'autres utilisateurs";
inline constexpr std::string_view kFolderUntrusted = "dossier de configuration non fiable";
inline constexpr std::string_view kSymlink = "lien symbolique";
inline constexpr std::string_view kNotRegular = "pas un fichier ordinaire";
inline constexpr std::string_view kNotPrintable = "caractères non imprimables";
inline constexpr std::string_view kNullOrigin = "l'origine null n'est jamais autorisée";
std::string tooLarge(std::size_t cap);

// The text as printable ASCII: a backslash and a double quote escaped with a
// backslash, any other byte outside 0x20..0x7E as \xHH; cut after `limit`
// bytes of the text with "..." added.
std::string escapeForLog(std::string_view text, std::size_t limit = 120);

}  // namespace ordivex::warning
