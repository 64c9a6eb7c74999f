// The lines of the `ordivex doctor` report: each check's detail (what was
// found) and advice (what to do, or why the check does not apply), built by
// the functions here (doctor_texts.cc) from plain strings and numbers only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "autostart/autostart_texts.h"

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
// The ports of the range 8788 to 8797: this user's (`mine`: "8789", or empty
// when none is held by this user) and the others' holders (`others`: "8788 :
// uid 1001 (alice)", joined with " ; ").
inline constexpr std::string_view kPortsTitle = "ports";
std::string portsLine(std::string_view mine, std::string_view others);
inline constexpr std::string_view kAllPortsTakenAdvice =
    "les ports 8788 à 8797 sont tous tenus par d'autres utilisateurs : donnez à ordivex un "
    "autre port avec ORDIVEX_PORT";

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
// The machine-wide settings: how many origins from where, and the production
// switch's source (empty: off); what to do about one that is not used.
std::string machineSettingsLine(std::size_t origins, std::string_view originsSource,
                                std::string_view productionSource);
inline constexpr std::string_view kMachineSettingsAdvice =
    "en administrateur : à root et non modifiable par d'autres (chown root, chmod 644 ; le "
    "dossier 755), ou sous Windows une valeur du type attendu";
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
inline constexpr std::string_view kNotPemCertificate = ordivex::kNotPemCertificate;
inline constexpr std::string_view kTrustUnchecked = "approbation du certificat non vérifiée";
// The trust could not be looked at; the failure follows.
std::string trustUncheckedLine(std::string_view failure);
inline constexpr std::string_view kCertificateTrusted = "certificat approuvé pour ce compte";
inline constexpr std::string_view kCertificateNotTrusted =
    "certificat non approuvé : Safari et les navigateurs qui l'exigent refusent https sur "
    "127.0.0.1";
// Where browsers reach plain http (Linux): the trust serves https alone.
inline constexpr std::string_view kCertificateNotTrustedHere =
    "certificat non approuvé pour https sur ce compte";
inline constexpr std::string_view kHttpEnoughHere =
    "les navigateurs de ce système joignent le service en http ; ordivex install l'approuve "
    "pour https";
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
// The display the dialog would use: whose it is, its variable and value ("DISPLAY=:0"), and whether
// a connection to it was made.
inline constexpr std::string_view kDisplayOfService = "du service";
inline constexpr std::string_view kDisplayOfUserManager =
    "du gestionnaire systemd de l'utilisateur (celui du service)";
inline constexpr std::string_view kDisplayOfTerminal = "de ce terminal";
std::string displayReachableLine(std::string_view where, std::string_view shown);
std::string displayUnreachableLine(std::string_view where, std::string_view shown,
                                   std::string_view reason);
std::string noDisplayLine(std::string_view where);
inline constexpr std::string_view kDisplayNameUnknown = "nom d'affichage non reconnu";
inline constexpr std::string_view kGraphicalSessionAdvice =
    "lancez ordivex depuis la session graphique de l'utilisateur (ordivex install)";
inline constexpr std::string_view kOsascriptPresent = "osascript présent (dialogue d'appairage)";
inline constexpr std::string_view kOsascriptMissing =
    "osascript introuvable : le dialogue d'appairage ne peut pas s'afficher";
inline constexpr std::string_view kPathAdvice = "vérifiez que PATH contient /usr/bin";
inline constexpr std::string_view kWindowsDialog = "dialogue d'appairage de Windows (intégré)";

}  // namespace ordivex::doctor
