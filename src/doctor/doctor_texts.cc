/*
 * Builds the French sentences of the doctor report by joining fixed wording with the values passed
 * in. The functions look nothing up and decide no status: the caller has already judged the
 * situation and picks the function that states it. Detail and advice texts made here are later
 * wrapped by okLine, failLine or skipLine, which add the mark. Some results are themselves
 * arguments of others, such as portOwnerText for portHolder, so each piece must fit the grammar of
 * the sentence that receives it.
 */
#include "doctor/doctor_texts.h"

#include <cstdio>
#include <string>

#include "base/text_join.h"

namespace ordivex::doctor {

namespace {

// Shared by the card lines, so a reader named R1 reads "lecteur « R1 »" in each of them.
std::string readerName(std::string_view reader) { return join({"lecteur ", quotedName(reader)}); }

}  // namespace

std::string okLine(std::string_view detail) { return join({"[ok] ", detail}); }

// The empty case is tested first so that the line does not end in a bare arrow.
std::string failLine(std::string_view detail, std::string_view advice) {
  if (advice.empty()) return join({"[!!] ", detail});
  return join({"[!!] ", detail, " \u2192 ", advice});
}

// Without a reason the brackets are left out too, instead of printing "()".
std::string skipLine(std::string_view detail, std::string_view why) {
  if (why.empty()) return join({"[--] ", detail});
  return join({"[--] ", detail, " (", why, ")"});
}

std::string quotedName(std::string_view name) { return join({"« ", name, " »"}); }

std::string nothingListensLine(std::string_view where) {
  return join({"le service ne répond pas : aucun programme n'écoute sur ", where});
}

std::string silentProgramLine(std::string_view where, long long seconds) {
  return join({"un programme accepte les connexions sur ", where, " mais ne répond pas en ",
               std::to_string(seconds), " s"});
}

std::string connectFailedLine(std::string_view where, std::string_view failure) {
  return join({"connexion à ", where, " impossible : ", failure});
}

// The named form ends with a comma because notHttpLine and otherServerLine continue directly with
// " occupe le port": "un autre programme, « python3 » (pid 412), occupe le port 8788".
std::string portHolder(std::string_view owner) {
  if (owner.empty()) return "un autre programme";
  return join({"un autre programme, ", owner, ","});
}

// Meant as the `owner` of portHolder, which supplies the commas around it.
std::string portOwnerText(std::string_view name, std::string_view pid) {
  return join({quotedName(name), " (pid ", pid, ")"});
}

std::string freePortAdvice(long long port) {
  return join({"libérez le port ", std::to_string(port),
               " (arrêtez ce programme) ou donnez à ordivex un autre port avec ORDIVEX_PORT"});
}

// `holder` opens the sentence and is expected to be portHolder's text. `reply` is inserted as
// given, so any shortening or cleaning of it must happen before the call.
std::string notHttpLine(std::string_view holder, long long port, std::string_view reply) {
  return join({holder, " occupe le port ", std::to_string(port),
               " : sa réponse à GET /health n'est pas du HTTP (« ", reply, " »)"});
}

// The server part is added only when a name was sent; otherwise the line stops after the quoted
// status line.
std::string otherServerLine(std::string_view holder, long long port, std::string_view statusLine,
                            std::string_view server) {
  std::string line = join({holder, " occupe le port ", std::to_string(port),
                           " : GET /health a répondu « ", statusLine, " »"});
  if (!server.empty()) line += join({", serveur « ", server, " »"});
  return line;
}

// The "v" is added here, so versions are passed bare. Both are plain text views, so swapping
// `theirs` and `ours` would compile and tell the user the opposite.
std::string otherVersionLine(std::string_view where, std::string_view theirs,
                             std::string_view ours) {
  return join(
      {"une autre version d'ordivex répond sur ", where, " : v", theirs, " au lieu de v", ours});
}

std::string serviceAnswersLine(std::string_view where, std::string_view version) {
  return join({"le service répond sur http://", where, " (v", version, ")"});
}

// The two halves are chosen independently. With mine "8789" and others empty the line is "8789 est
// le port de cet utilisateur ; aucun n'est tenu par un autre utilisateur". The bounds 8788 and
// 8797 are written into the text, so a change of the range has to be made here as well.
std::string portsLine(std::string_view mine, std::string_view others) {
  std::string line = mine.empty() ? std::string("aucun port de 8788 à 8797 n'est à cet utilisateur")
                                  : join({mine, " est le port de cet utilisateur"});
  if (others.empty()) return line + " ; aucun n'est tenu par un autre utilisateur";
  return join({line, " ; autres utilisateurs : ", others});
}

// Makes no range test; the caller calls it once the port is known to be outside the bounds.
std::string portOutOfRangeLine(long long port) {
  return join({"port ", std::to_string(port), " hors de 1 à 65535 (ORDIVEX_PORT)"});
}

// Starts with the same constant that serves when there is no reason, so both wordings change
// together.
std::string tlsCertificateUnreadable(std::string_view reason) {
  return join({kCertificateUnreadable, " (", reason, ")"});
}

std::string httpsAnswersLine(std::string_view where) {
  return join({"le service répond sur ", where});
}

std::string httpsUnexpectedLine(std::string_view where) {
  return join({"réponse inattendue à GET /health sur ", where});
}

// Takes the file's path as well as the address, so the reader can tell which certificate was
// expected.
std::string httpsOtherCertificateLine(std::string_view where, std::string_view certificateFile,
                                      std::string_view failure) {
  return join({"le certificat présenté sur ", where, " n'est pas celui de ", certificateFile, " (",
               failure, ")"});
}

// An empty failure drops the brackets with it.
std::string noHttpsLine(std::string_view where, std::string_view failure) {
  if (failure.empty()) return join({"pas d'https sur ", where});
  return join({"pas d'https sur ", where, " (", failure, ")"});
}

// `what` may be masculine ("agent launchd") or feminine ("unité systemd"); "introuvable" agrees
// with either, and a new wording should too.
std::string startFileMissingLine(std::string_view what, std::string_view path) {
  return join({"démarrage au login non installé (", what, " ", path, " introuvable)"});
}

std::string startFileOtherLine(std::string_view what, std::string_view path) {
  return join({what, " ", path, " : ne lance pas ce programme (autre chemin ou contenu)"});
}

// "installé" agrees with "démarrage", not with `what`, so it holds for every kind of start file.
std::string startFileInstalledLine(std::string_view what, std::string_view path) {
  return join({"démarrage au login installé : ", what, " ", path});
}

std::string startNotInstalledLine(std::string_view unit, std::string_view entry) {
  return join({"démarrage au login non installé (ni ", unit, " ni ", entry, ")"});
}

// The word "unité" is added here, so `unit` is the bare unit name; passing kStartFileUnit would
// repeat the word.
std::string unitNotEnabledLine(std::string_view unit, std::string_view said) {
  return join({"unité ", unit, " non activée (", said, ")"});
}

std::string unitNotRunningLine(std::string_view unit, std::string_view said) {
  return join({"unité ", unit, " ne tourne pas (", said, ")"});
}

std::string exePathUnknownLine(std::string_view failure) {
  return join({"chemin de ce programme introuvable : ", failure});
}

std::string configFolderAbsentLine(std::string_view dir) {
  return join({"dossier de configuration ", dir, " absent"});
}

// "à vous seul" states a fact this function does not test: the caller must have checked owner and
// mode first.
std::string configFolderLine(std::string_view dir) {
  return join({"dossier de configuration ", dir, " (à vous seul)"});
}

// The single quotes keep a path with spaces in one piece when the command is pasted into a shell.
// The configuration test compares this text exactly, so a change of wording must be made there
// too.
std::string chmodAdvice(std::string_view mode, std::string_view path) {
  return join({"chmod ", mode, " '", path, "' (le service le corrige à son démarrage)"});
}

// This line and the token lines that follow take a path, and at most a reason, not the token's own
// text, which must stay out of the report.
std::string tokenAbsentLine(std::string_view path) { return join({"jeton ", path, " absent"}); }

std::string tokenUnreadableLine(std::string_view path) {
  return join({"jeton ", path, " illisible"});
}

std::string tokenRefusedLine(std::string_view path, std::string_view reason) {
  return join({"jeton ", path, " refusé (", reason, ")"});
}

std::string tokenUnusedLine(std::string_view path, std::string_view reason) {
  return join({"jeton ", path, " non utilisé (", reason, ")"});
}

std::string tokenUntrustedLine(std::string_view path, std::string_view reason) {
  return join({"jeton ", path, " non fiable (", reason, ")"});
}

std::string tokenMalformedLine(std::string_view path) {
  return join({"le fichier ", path, " ne contient pas un jeton de la forme attendue"});
}

std::string tokenFoundLine(std::string_view path) {
  return join({"jeton ", path, " (forme attendue, à vous seul)"});
}

std::string fixOriginsAdvice(std::string_view originsPath) {
  return join({"corrigez ", originsPath, " (une origine par ligne, # : commentaire)"});
}

std::string nameOriginsAdvice(std::string_view originsPath) {
  return join({"nommez celles de l'application web dans ORDIVEX_ALLOWED_ORIGINS ou ", originsPath});
}

// Each part brings its own leading space. With no origins and no production source the line would
// stop at the colon, so it is meant for when at least one is present.
std::string machineSettingsLine(std::size_t origins, std::string_view originsSource,
                                std::string_view productionSource) {
  std::string line = "réglages de la machine :";
  if (origins > 0) {
    line += join({" +", std::to_string(origins), " origine(s) lue(s) dans ", originsSource});
  }
  if (!productionSource.empty()) {
    // The semicolon appears only after an origins part: one origin plus production gives "…
    // /origins ; installation de production", production alone gives "réglages de la machine :
    // installation de production".
    line += join({origins > 0 ? " ;" : "", " installation de production (", productionSource,
                  ") : origines de développement et mode sans jeton désactivés"});
  }
  return line;
}

// `origins` is the finished list; `extraCount` only says how many of them came from the file. At 0
// the file is not mentioned, at 2 the line ends with "(+2 lue(s) dans" and the path.
std::string originsLine(std::string_view origins, std::size_t extraCount,
                        std::string_view originsPath) {
  std::string line = join({"origines autorisées : ", origins});
  if (extraCount > 0) {
    line += join({" (+", std::to_string(extraCount), " lue(s) dans ", originsPath, ")"});
  }
  return line;
}

std::string unsentOriginLine(std::string_view origin, std::string_view fault) {
  return join({"aucun navigateur n'envoie l'origine « ", origin, " » (", fault, ")"});
}

std::string pcscSilentLine(std::string_view resultName) {
  return join({"le service de cartes à puce ne répond pas (", resultName, ")"});
}

// Whole seconds only: runAllChecks divides its limit by 1000 in integers, so 2500 would read as 2
// s.
std::string pcscTimeoutLine(long long seconds) {
  return join({"le service de cartes à puce ne répond pas en ", std::to_string(seconds), " s"});
}

std::string readersUnlistedLine(std::string_view resultName) {
  return join({"liste des lecteurs impossible (", resultName, ")"});
}

std::string readersUnreadableLine(std::string_view resultName) {
  return join({"état des lecteurs illisible (", resultName, ")"});
}

// The count is not derived from `names`, so the caller must keep the two in step.
std::string readersLine(std::size_t count, std::string_view names) {
  return join({std::to_string(count), " lecteur(s) : ", names});
}

// Gives a labelled text in both cases, so the card lines can put it between brackets without
// testing for an empty value.
std::string atrText(std::string_view hex) {
  if (hex.empty()) return "ATR inconnu";
  return join({"ATR ", hex});
}

std::string noCardLine(std::string_view reader) {
  return join({readerName(reader), " : pas de carte"});
}

// `atr` already carries its label: the result reads "carte présente (ATR inconnu) mais connexion
// impossible", and bare hexadecimal would lose the word ATR.
std::string cardNotConnectedLine(std::string_view reader, std::string_view atr,
                                 std::string_view resultName) {
  return join({readerName(reader), " : carte présente (", atr, ") mais connexion impossible (",
               resultName, ")"});
}

std::string cardSilentLine(std::string_view reader, std::string_view atr,
                           std::string_view failure) {
  return join({readerName(reader), " : carte (", atr, ") sans réponse (", failure, ")"});
}

std::string notEidLine(std::string_view reader, std::string_view atr, unsigned statusWord) {
  // Room for four digits and the terminating zero.
  char hex[5];
  // The mask keeps the value within four digits: without it 0x16A82 would be cut to "16A8", with
  // it the text is "6A82". Small values are padded, so 9 gives "0009".
  std::snprintf(hex, sizeof hex, "%04X", statusWord & 0xFFFF);
  return join({readerName(reader), " : la carte (", atr, ") n'est pas une carte eID belge (SELECT ",
               hex, ")"});
}

std::string eidLine(std::string_view reader, std::string_view atr) {
  return join({readerName(reader), " : carte eID belge (", atr, ")"});
}

std::string pcscSocketUncheckedLine(std::string_view failure) {
  return join({kPcscSocketUnchecked, " : ", failure});
}

std::string pcscSocketDisabledLine(std::string_view said) {
  return join({"pcscd.socket non activé (", said, ")"});
}

std::string certificateAbsentLine(std::string_view path) {
  return join({"certificat ", path, " absent"});
}

std::string certificateUnreadableLine(std::string_view path, std::string_view reason) {
  return join({"certificat ", path, " illisible (", reason, ")"});
}

// `lastDay` is printed as received; whether the date has passed is decided by the caller, which
// chooses between this line and certificateValidLine.
std::string certificateExpiredLine(std::string_view path, std::string_view lastDay) {
  return join({"certificat ", path, " expiré depuis le ", lastDay});
}

std::string certificateValidLine(std::string_view path, std::string_view lastDay) {
  return join({"certificat ", path, " valable jusqu'au ", lastDay});
}

std::string trustUncheckedLine(std::string_view failure) {
  return join({kTrustUnchecked, " : ", failure});
}

// `where` follows "affichage graphique" directly, so it must be a complement such as "du service"
// or "de ce terminal". The same holds for the two functions below.
std::string displayReachableLine(std::string_view where, std::string_view shown) {
  return join({"affichage graphique ", where, " : ", shown, " (joignable)"});
}

std::string displayUnreachableLine(std::string_view where, std::string_view shown,
                                   std::string_view reason) {
  return join({"affichage graphique ", where, " : ", shown, " injoignable (", reason, ")"});
}

// Has no `shown` parameter, as there is no variable to quote; it names both that were looked for
// instead.
std::string noDisplayLine(std::string_view where) {
  return join({"pas d'affichage graphique ", where, " (ni DISPLAY ni WAYLAND_DISPLAY)"});
}

}  // namespace ordivex::doctor
