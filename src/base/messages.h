// Every text the service writes for people, gathered in one place: the
// replies of /eid and /pair with the card read's failures, the approval
// dialog, the lines of the log, the command words' result lines, the usage
// and the lines of the `ordivex doctor` report. Lines with parts of their own
// are built by the functions here (messages.cc), from plain strings and
// numbers only.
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

// The lines of the `ordivex doctor` report: each check's detail (what was
// found) and advice (what to do, or why the check does not apply).
namespace ordivex::doctor {

// A line of the report: "[ok] <detail>", "[!!] <detail> → <advice>" or
// "[--] <detail> (<why>)"; without advice, the detail alone after the mark.
std::string okLine(std::string_view detail);
std::string failLine(std::string_view detail, std::string_view advice);
std::string skipLine(std::string_view detail, std::string_view why);

// A name shown between French quotation marks: "« <name> »".
std::string quotedName(std::string_view name);

// Advice given by several checks.
inline constexpr std::string_view kInstallAdvice = "ordivex install";
inline constexpr std::string_view kMadeAtFirstStart = "le service le crée à son premier démarrage";

// The service on its port (`where` is "127.0.0.1:<port>").
inline constexpr std::string_view kStartServiceAdvice =
    "démarrez-le (ordivex), ou installez son démarrage au login (ordivex install)";
std::string nothingListensLine(std::string_view where);
std::string silentProgramLine(std::string_view where, long long seconds);
inline constexpr std::string_view kStopSilentProgramAdvice =
    "arrêtez ce programme (ou redémarrez l'ordinateur), puis démarrez ordivex";
std::string connectFailedLine(std::string_view where, std::string_view failure);
// Who holds the port: another program, named by `owner` (portOwnerText)
// when the system tells.
std::string portHolder(std::string_view owner);
std::string portOwnerText(std::string_view name, std::string_view pid);
std::string freePortAdvice(long long port);
// The holder's answer is not HTTP (`reply` as shown), or is HTTP but not the
// service's (its status line, and its Server header when it sent one).
std::string notHttpLine(std::string_view holder, long long port, std::string_view reply);
std::string otherServerLine(std::string_view holder, long long port, std::string_view statusLine,
                            std::string_view server);
std::string otherVersionLine(std::string_view where, std::string_view theirs,
                             std::string_view ours);
inline constexpr std::string_view kStopOtherVersionAdvice =
    "arrêtez-la et démarrez celle-ci (ordivex install remplace le démarrage au login)";
std::string serviceAnswersLine(std::string_view where, std::string_view version);
std::string portOutOfRangeLine(long long port);
inline constexpr std::string_view kPortAdvice =
    "donnez à ORDIVEX_PORT un port valide, ou retirez-la (8788)";

// https on the service's port (`where` is "https://127.0.0.1:<port>").
inline constexpr std::string_view kHttpsTitle = "https";
inline constexpr std::string_view kServiceNotAnswering = "le service ne répond pas";
inline constexpr std::string_view kNoCertificateToCheck = "pas de certificat à vérifier";
inline constexpr std::string_view kCertificateUnreadable = "certificat illisible";
// The certificate cannot be given to TLS; the library's reason follows.
std::string tlsCertificateUnreadable(std::string_view reason);
inline constexpr std::string_view kRestartServiceAdvice =
    "redémarrez le service (ordivex) : il reprend son certificat, ou dit dans son journal "
    "pourquoi https est coupé";
std::string httpsAnswersLine(std::string_view where);
std::string httpsUnexpectedLine(std::string_view where);
std::string httpsOtherCertificateLine(std::string_view where, std::string_view certificateFile,
                                      std::string_view failure);
// No https; the failure, when there is one, between brackets.
std::string noHttpsLine(std::string_view where, std::string_view failure);
inline constexpr std::string_view kNoHttpsOnWindows =
    "pas d'https sous Windows : les navigateurs y acceptent http";

// The start at login. `what` names the file: one of the four below.
inline constexpr std::string_view kStartFileAgent = "agent launchd";
inline constexpr std::string_view kStartFileUnit = "unité systemd";
inline constexpr std::string_view kStartFileXdg = "lanceur XDG";
inline constexpr std::string_view kStartFileRunKey = "clé Run";
std::string startFileMissingLine(std::string_view what, std::string_view path);
std::string startFileOtherLine(std::string_view what, std::string_view path);
inline constexpr std::string_view kReplaceStartFileAdvice =
    "ordivex install (depuis ce programme-ci) le remplace";
std::string startFileInstalledLine(std::string_view what, std::string_view path);
// Neither the systemd unit nor the XDG entry is there.
std::string startNotInstalledLine(std::string_view unit, std::string_view entry);
// The systemd unit not enabled, or not running: systemctl's answer follows.
std::string unitNotEnabledLine(std::string_view unit, std::string_view said);
std::string unitNotRunningLine(std::string_view unit, std::string_view said);
inline constexpr std::string_view kUnitRestartAdvice =
    "journalctl --user -u ordivex, puis systemctl --user restart ordivex";
inline constexpr std::string_view kSystemctlNoAnswer = "pas de réponse de systemctl --user";
// This program's path cannot be known; the failure follows.
std::string exePathUnknownLine(std::string_view failure);
inline constexpr std::string_view kFullPathAdvice = "lancez ordivex par son chemin complet";

// The configuration folder, the token file and the allowed origins.
std::string configFolderAbsentLine(std::string_view dir);
std::string configFolderLine(std::string_view dir);
inline constexpr std::string_view kOwnedByOtherAdvice =
    "il doit vous appartenir : supprimez-le, ou rendez-le vôtre (chown)";
// The chmod that gives `path` the mode `mode` (octal, as chmod takes it).
std::string chmodAdvice(std::string_view mode, std::string_view path);
inline constexpr std::string_view kNoTokenMode =
    "mode de développement sans jeton (ORDIVEX_ALLOW_NO_TOKEN=1)";
inline constexpr std::string_view kNoTokenModeAdvice =
    "jamais en production : retirez ORDIVEX_ALLOW_NO_TOKEN";
std::string tokenAbsentLine(std::string_view path);
std::string tokenUnreadableLine(std::string_view path);
std::string tokenRefusedLine(std::string_view path, std::string_view reason);
std::string tokenUnusedLine(std::string_view path, std::string_view reason);
std::string tokenUntrustedLine(std::string_view path, std::string_view reason);
std::string tokenMalformedLine(std::string_view path);
std::string tokenFoundLine(std::string_view path);
inline constexpr std::string_view kDeleteTokenAdvice =
    "supprimez-le : le service en crée un nouveau (il faudra appairer à nouveau)";
inline constexpr std::string_view kFixFolderFirstAdvice =
    "corrigez d'abord le dossier de configuration";
std::string fixOriginsAdvice(std::string_view originsPath);
inline constexpr std::string_view kNoOrigin = "aucune origine autorisée";
std::string nameOriginsAdvice(std::string_view originsPath);
// The allowed origins joined with ", ", and how many the origins file added.
std::string originsLine(std::string_view origins, std::size_t extraCount,
                        std::string_view originsPath);
std::string unsentOriginLine(std::string_view origin, std::string_view fault);
inline constexpr std::string_view kWriteOriginAdvice =
    "écrivez-la comme un navigateur : schéma://hôte[:port], en minuscules, sans barre finale";

// The smart-card service, the readers and the cards.
inline constexpr std::string_view kPcscAnswers = "le service de cartes à puce répond";
std::string pcscSilentLine(std::string_view resultName);
// No answer within the limit, in seconds.
std::string pcscTimeoutLine(long long seconds);
std::string readersUnlistedLine(std::string_view resultName);
std::string readersUnreadableLine(std::string_view resultName);
inline constexpr std::string_view kNoReader = "aucun lecteur de cartes";
inline constexpr std::string_view kPlugReaderAdvice =
    "branchez un lecteur de cartes (ou rebranchez-le)";
// How many readers, and their names each in quotation marks joined with ", ".
std::string readersLine(std::size_t count, std::string_view names);
// The card's answer to reset: its bytes in hexadecimal, or unknown when
// `hex` is empty.
std::string atrText(std::string_view hex);
// A card in `reader`; `atr` is atrText's.
std::string noCardLine(std::string_view reader);
inline constexpr std::string_view kInsertCardAdvice = "insérez-en une pour la vérifier";
std::string cardNotConnectedLine(std::string_view reader, std::string_view atr,
                                 std::string_view resultName);
inline constexpr std::string_view kReinsertCardAdvice = "retirez la carte et remettez-la";
std::string cardSilentLine(std::string_view reader, std::string_view atr, std::string_view failure);
inline constexpr std::string_view kReinsertOrOtherReaderAdvice =
    "retirez la carte et remettez-la ; si cela persiste, essayez un autre lecteur";
// Not an eID: the status word the identity file's SELECT gave.
std::string notEidLine(std::string_view reader, std::string_view atr, unsigned statusWord);
inline constexpr std::string_view kInsertEidAdvice = "insérez une carte d'identité belge";
std::string eidLine(std::string_view reader, std::string_view atr);
// What to do when the smart-card service does not answer, on each system.
inline constexpr std::string_view kPcscAdviceLinux =
    "démarrez pcscd : sudo systemctl enable --now pcscd.socket (paquet pcscd)";
inline constexpr std::string_view kPcscAdviceDarwin =
    "rebranchez le lecteur ; si cela persiste, redémarrez le Mac";
inline constexpr std::string_view kPcscAdviceWindows =
    "rebranchez le lecteur (Windows démarre le service « Carte à puce » avec lui)";

// Linux: pcscd's socket activation.
inline constexpr std::string_view kPcscSocketUnchecked = "pcscd.socket non vérifié";
inline constexpr std::string_view kNoSystemctl = "pas de systemctl sur ce système";
std::string pcscSocketUncheckedLine(std::string_view failure);
inline constexpr std::string_view kPcscSocketEnabled =
    "pcscd.socket activé (pcscd démarre à la demande)";
// Not enabled: systemctl's answer.
std::string pcscSocketDisabledLine(std::string_view said);
inline constexpr std::string_view kNoAnswer = "sans réponse";
inline constexpr std::string_view kEnablePcscSocketAdvice =
    "sudo systemctl enable --now pcscd.socket";

// The certificate for https (`path` is its file).
std::string certificateAbsentLine(std::string_view path);
inline constexpr std::string_view kNoCertificateYet =
    "le service n'en a pas encore créé ; http sur 127.0.0.1 reste possible";
inline constexpr std::string_view kRenewCertificateAdvice =
    "supprimez-le et redémarrez le service, qui en crée un nouveau, puis ordivex install";
std::string certificateUnreadableLine(std::string_view path, std::string_view reason);
std::string certificateExpiredLine(std::string_view path, std::string_view lastDay);
std::string certificateValidLine(std::string_view path, std::string_view lastDay);
// Why the certificate file cannot be read (besides warning::kEndDateUnreadable).
inline constexpr std::string_view kOutOfMemory = "mémoire insuffisante";
inline constexpr std::string_view kNotPemCertificate = "pas un certificat PEM";
inline constexpr std::string_view kTrustUnchecked = "approbation du certificat non vérifiée";
// The trust could not be looked at; the failure follows.
std::string trustUncheckedLine(std::string_view failure);
inline constexpr std::string_view kCertificateTrusted = "certificat approuvé pour ce compte";
inline constexpr std::string_view kCertificateNotTrusted =
    "certificat non approuvé : Safari et les navigateurs qui l'exigent refusent https sur "
    "127.0.0.1";
inline constexpr std::string_view kOtherCertificateTrusted =
    "un autre certificat d'ordivex est approuvé, pas celui-ci";
inline constexpr std::string_view kNoCertutilAdvice = "certutil absent, paquet libnss3-tools";
inline constexpr std::string_view kCertificateUnchecked = "certificat non vérifié";
inline constexpr std::string_view kWindowsHttpEnough =
    "Windows : http sur 127.0.0.1 suffit aux navigateurs";

// The approval dialog's program and display.
inline constexpr std::string_view kZenityPresent = "zenity présent (dialogue d'appairage)";
inline constexpr std::string_view kZenityMissing =
    "zenity absent : le dialogue d'appairage ne peut pas s'afficher";
inline constexpr std::string_view kInstallZenityAdvice = "sudo apt install zenity";
// The display the dialog would use: its variable's name and value.
std::string displayLine(std::string_view variable, std::string_view value);
inline constexpr std::string_view kNoDisplay =
    "pas d'affichage graphique (ni DISPLAY ni WAYLAND_DISPLAY)";
inline constexpr std::string_view kGraphicalSessionAdvice =
    "lancez ordivex depuis la session graphique de l'utilisateur (ordivex install)";
inline constexpr std::string_view kOsascriptPresent = "osascript présent (dialogue d'appairage)";
inline constexpr std::string_view kOsascriptMissing =
    "osascript introuvable : le dialogue d'appairage ne peut pas s'afficher";
inline constexpr std::string_view kPathAdvice = "vérifiez que PATH contient /usr/bin";
inline constexpr std::string_view kWindowsDialog = "dialogue d'appairage de Windows (intégré)";

}  // namespace ordivex::doctor
