/*
 * Builds the texts shown to the user, in French apart from the two "http:" lines. The functions
 * take ready values and return a new string; nothing is printed here, so the caller decides where
 * a text goes. Log lines carry their own prefix, while the doctor texts come without one, and
 * okLine, failLine and skipLine put a mark in front of a detail. The three namespaces work alike,
 * through a local join that strings the pieces together.
 */
#include "base/messages.h"

#include <cstdio>
#include <initializer_list>

namespace ordivex {

namespace {

// The parts are views, so a temporary such as the result of std::to_string may be passed: it lives
// until the end of the calling statement, and by then its bytes are copied. A list kept in a
// variable beyond that statement would hold dangling views.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto p : parts) out += p;
  return out;
}

}  // namespace

// The "v" is added here, so version is passed bare: 8788 and "1.4" end the line in ":8788 (v1.4)".
std::string listeningLine(long long port, std::string_view version) {
  return join(
      {"[ordivex] écoute sur http://127.0.0.1:", std::to_string(port), " (v", version, ")"});
}

// Fingerprint and day are put in as they come, so the caller formats both.
std::string httpsLine(long long port, std::string_view fingerprint, std::string_view lastDay) {
  return join({"[ordivex] https sur https://127.0.0.1:", std::to_string(port),
               " (certificat SHA-256 ", fingerprint, ", valable jusqu'au ", lastDay, ")"});
}

// The "(s)" endings serve for one and for many, so count needs no separate singular wording.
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

// address holds host and port together, as no port is added, and it appears twice. With address A,
// call "bind" and reason R the tail reads "(listen tcp A: bind: R)".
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

// This line and acceptRetryLine start with "http:", so a search of the log for "[ordivex]" does
// not find them.
std::string connectionDroppedLine(std::string_view what) {
  return join({"http: Connection error: ", what, "; connection closed"});
}

// pause brings its own unit, such as "5ms"; none is added here.
std::string acceptRetryLine(std::string_view failure, std::string_view pause) {
  return join({"http: Accept error: ", failure, "; retrying in ", pause});
}

// Installing can succeed while the service is stopped, so the check mark stays in both cases and
// running picks just the tail. The false tail names the command that shows the journal.
std::string systemdInstalledLine(std::string_view unit, bool running) {
  return join({"[ordivex] \u2705 démarrage automatique installé (systemd, au login) : ", unit,
               running ? " ; le service tourne maintenant."
                       : " ; le service ne tourne pas maintenant (journalctl --user -u ordivex)."});
}

// There is no running flag as in systemdInstalledLine: an autostart entry takes effect at the next
// login, so the text can state that the service was not started. runKeyInstalledLine works the
// same way.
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
  // Holds views of string literals, which outlive the switch, so join can read it afterwards. The
  // switch has no default: a new AgentState without a case of its own would leave this empty, and
  // the line would say nothing about the service.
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
  // The advice on the background switch follows in all three states, because macOS can keep the
  // agent from starting later even if it runs now.
  return join({"[ordivex] \u2705 démarrage automatique installé (launchd, au login) : ", plist, now,
               " macOS peut afficher « Éléments d'arrière-plan ajoutés » : laissez activé "
               "l'interrupteur d'ordivex sous « Autoriser en arrière-plan » (Réglages Système › "
               "Général), sans quoi il ne démarre pas."});
}

// The check mark is kept for steps that were carried out; this line and nssUncheckedLine go
// without it.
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

// The general form for a failure with no line of its own: label "install" and failure "x" give
// "[ordivex] install : x".
std::string labelledFailureLine(std::string_view label, std::string_view failure) {
  return join({"[ordivex] ", label, " : ", failure});
}

// The text ends in a line feed, so it can be printed as it is. The columns are aligned with spaces
// inside the literals, so a longer option or variable name means shifting its neighbours by hand.
std::string helpText(std::string_view version, std::string_view configDir,
                     std::string_view logPlaces) {
  std::string s;
  s += join(
      {"ordivex ", version,
       " : lecture de la carte eID belge pour ZentaVolta, sur http://127.0.0.1 uniquement.\n"});
  s += "\n";
  s += "Usage : ordivex [install | uninstall | doctor [--json] | --help | --version]\n";
  s += "\n";
  // The default port is plain text here and again under ORDIVEX_PORT, so a new default has to be
  // entered in both places.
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
  // The folder and the log places differ between systems and accounts, so they are passed in
  // rather than written into the text.
  s += join({"Configuration : ", configDir, "\n"});
  s += "  origins : origines en plus, une par ligne (# : commentaire)\n";
  s += "  token   : le jeton d'appairage\n";
  s += "\n";
  s += join({"Journal : ", logPlaces, "\n"});
  return s;
}

// Ends in a line feed like helpText. The log lines above have none, since logLine adds its own.
std::string versionText(std::string_view version) { return join({"ordivex ", version, "\n"}); }

}  // namespace ordivex

namespace ordivex::warning {

namespace {

// The mask drops the file-type bits, so a raw st_mode will do: 0100644 gives "0644" and 0104755
// gives "4755". Four digits and the terminator fit in buf.
std::string octal(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// Hides the join of the enclosing namespace for the code in ordivex::warning. A change to one copy
// does not reach the others, and ordivex::doctor has its own as well.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto p : parts) out += p;
  return out;
}

}  // namespace

// Old mode first, then the new one: 0100644 repaired to 0600 reads "(0644 → 0600)".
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

// Says that the new token lasts for this run, whereas tokenUnreadable and tokenMalformed say that
// the old token was replaced. The caller must pick the line that matches what it did with the
// file.
std::string tokenUntrusted(std::string_view path, std::string_view reason) {
  return join({"[ordivex] jeton non fiable, ignoré : ", path, " (", reason,
               ") ; nouveau jeton pour cette exécution seulement, les pages appairées devront "
               "s'appairer à nouveau"});
}

std::string tokenUnreadable(std::string_view path, std::string_view reason) {
  return join({"[ordivex] jeton illisible, remplacé par un nouveau : ", path, " (", reason, ")"});
}

// The accepted form is spelled out in the text, so a change to the token's length or alphabet has
// to be made here too. The line names the path and shows nothing of the content, which keeps a
// damaged token out of the log.
std::string tokenMalformed(std::string_view path) {
  return join(
      {"[ordivex] jeton mal formé (32 à 128 caractères 0-9a-f attendus), remplacé par un "
       "nouveau : ",
       path});
}

// Takes no path, unlike its neighbours, so reason has to identify the file. An error from
// writeFileAtomically does, as it is worded "<op> <path>: <reason>".
std::string tokenNotSaved(std::string_view reason) {
  return join({"[ordivex] jeton non enregistré (", reason,
               ") : les pages appairées devront s'appairer à nouveau après le prochain "
               "démarrage"});
}

// A certificate is bound to the public half of its key, so a discarded key means a new certificate
// too.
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

// The line comes from a file and may hold any bytes, so it is escaped before it goes between
// quotation marks: a"b shows as "a\"b". A quotation mark in it cannot end the quoted part early,
// and a control byte cannot break up the log line. path and reason go in unchanged.
std::string originLineSkipped(std::string_view path, int lineNumber, std::string_view line,
                              std::string_view reason) {
  return join({"[ordivex] ligne ignorée dans ", path, ":", std::to_string(lineNumber), " : \"",
               escapeForLog(line), "\" (", reason, ")"});
}

// count covers the further lines, not those already reported one by one.
std::string moreOriginLinesSkipped(std::string_view path, std::size_t count) {
  return join({"[ordivex] ", std::to_string(count), " autre(s) ligne(s) ignorée(s) dans ", path});
}

// A bare phrase without prefix or full stop, which fits the parentheses where the lines above put
// a reason: 4096 gives "plus de 4096 octets".
std::string tooLarge(std::size_t cap) { return "plus de " + std::to_string(cap) + " octets"; }

// limit counts bytes of the input, not of the result, which can grow to four times that plus the
// dots. Bytes outside printable ASCII become \x and two hex digits, so é in UTF-8 gives \xc3\xa9.
// A cut in the middle of a character therefore still leaves plain ASCII.
std::string escapeForLog(std::string_view text, std::size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    // With a signed char, bytes from 0x80 up would be negative and c >> 4 would index kHex before
    // its start.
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
  // Dots mark a real cut: a text of exactly limit bytes gets none.
  if (text.size() > limit) out += "...";
  return out;
}

}  // namespace ordivex::warning

namespace ordivex::doctor {

namespace {

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto p : parts) out += p;
  return out;
}

// The common start of the lines about one reader, so its wording changes in one place: X gives
// "lecteur « X »".
std::string readerName(std::string_view reader) { return join({"lecteur ", quotedName(reader)}); }

}  // namespace

// The three marks [ok], [!!] and [--] have the same width, so the details line up in the report.
std::string okLine(std::string_view detail) { return join({"[ok] ", detail}); }

// Empty advice drops the arrow as well: "x" alone gives "[!!] x", and with advice "y" it gives
// "[!!] x → y".
std::string failLine(std::string_view detail, std::string_view advice) {
  if (advice.empty()) return join({"[!!] ", detail});
  return join({"[!!] ", detail, " \u2192 ", advice});
}

// Without a reason the parentheses are left out too, rather than printed empty.
std::string skipLine(std::string_view detail, std::string_view why) {
  if (why.empty()) return join({"[--] ", detail});
  return join({"[--] ", detail, " (", why, ")"});
}

// Serves readerName and portOwnerText; several lines below write the same quotation marks
// directly, so a change of style has to cover them too.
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

// Gives the subject that notHttpLine and otherServerLine continue with " occupe le port". The
// trailing comma closes the inserted name: an owner from portOwnerText reads "un autre programme,
// « x » (pid 12), occupe le port 8788". An empty owner leaves out both commas.
std::string portHolder(std::string_view owner) {
  if (owner.empty()) return "un autre programme";
  return join({"un autre programme, ", owner, ","});
}

std::string portOwnerText(std::string_view name, std::string_view pid) {
  return join({quotedName(name), " (pid ", pid, ")"});
}

// Starts in lower case, like the other advice texts, so that it reads on after the arrow of
// failLine.
std::string freePortAdvice(long long port) {
  return join({"libérez le port ", std::to_string(port),
               " (arrêtez ce programme) ou donnez à ordivex un autre port avec ORDIVEX_PORT"});
}

// reply goes into the line unchanged, so any line breaks must be taken out before the call.
std::string notHttpLine(std::string_view holder, long long port, std::string_view reply) {
  return join({holder, " occupe le port ", std::to_string(port),
               " : sa réponse à GET /health n'est pas du HTTP (« ", reply, " »)"});
}

// An empty server drops the last clause; with "x" the line ends in ", serveur « x »".
std::string otherServerLine(std::string_view holder, long long port, std::string_view statusLine,
                            std::string_view server) {
  std::string line = join({holder, " occupe le port ", std::to_string(port),
                           " : GET /health a répondu « ", statusLine, " »"});
  if (!server.empty()) line += join({", serveur « ", server, " »"});
  return line;
}

// theirs comes before ours: "1.2" and "1.3" read "v1.2 au lieu de v1.3". Both have the same type,
// so swapped arguments still compile.
std::string otherVersionLine(std::string_view where, std::string_view theirs,
                             std::string_view ours) {
  return join(
      {"une autre version d'ordivex répond sur ", where, " : v", theirs, " au lieu de v", ours});
}

// The scheme is added here, while httpsAnswersLine prints where as it stands and leaves the scheme
// to its caller.
std::string serviceAnswersLine(std::string_view where, std::string_view version) {
  return join({"le service répond sur http://", where, " (v", version, ")"});
}

// The wide type lets a value such as 70000 be shown as given instead of wrapped to 16 bits.
std::string portOutOfRangeLine(long long port) {
  return join({"port ", std::to_string(port), " hors de 1 à 65535 (ORDIVEX_PORT)"});
}

std::string tlsCertificateUnreadable(std::string_view reason) {
  return join({kCertificateUnreadable, " (", reason, ")"});
}

std::string httpsAnswersLine(std::string_view where) {
  return join({"le service répond sur ", where});
}

std::string httpsUnexpectedLine(std::string_view where) {
  return join({"réponse inattendue à GET /health sur ", where});
}

std::string httpsOtherCertificateLine(std::string_view where, std::string_view certificateFile,
                                      std::string_view failure) {
  return join({"le certificat présenté sur ", where, " n'est pas celui de ", certificateFile, " (",
               failure, ")"});
}

// An empty failure leaves out the parentheses, as in skipLine.
std::string noHttpsLine(std::string_view where, std::string_view failure) {
  if (failure.empty()) return join({"pas d'https sur ", where});
  return join({"pas d'https sur ", where, " (", failure, ")"});
}

// what is the noun for the kind of file and comes right before its path: "unité" and P give
// "(unité P introuvable)". In startFileOtherLine the same noun opens the line.
std::string startFileMissingLine(std::string_view what, std::string_view path) {
  return join({"démarrage au login non installé (", what, " ", path, " introuvable)"});
}

std::string startFileOtherLine(std::string_view what, std::string_view path) {
  return join({what, " ", path, " : ne lance pas ce programme (autre chemin ou contenu)"});
}

std::string startFileInstalledLine(std::string_view what, std::string_view path) {
  return join({"démarrage au login installé : ", what, " ", path});
}

std::string startNotInstalledLine(std::string_view unit, std::string_view entry) {
  return join({"démarrage au login non installé (ni ", unit, " ni ", entry, ")"});
}

// said is quoted in parentheses as the evidence: "disabled" gives "non activée (disabled)".
// unitNotRunningLine uses it the same way.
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

std::string configFolderLine(std::string_view dir) {
  return join({"dossier de configuration ", dir, " (à vous seul)"});
}

// The single quotes keep a path with spaces in one piece when the command is pasted into a shell:
// chmod 600 '/a b/token'. mode is ready text here, not a mode_t as in modeRepaired.
std::string chmodAdvice(std::string_view mode, std::string_view path) {
  return join({"chmod ", mode, " '", path, "' (le service le corrige à son démarrage)"});
}

std::string tokenAbsentLine(std::string_view path) { return join({"jeton ", path, " absent"}); }

std::string tokenUnreadableLine(std::string_view path) {
  return join({"jeton ", path, " illisible"});
}

// This line, tokenUnusedLine and tokenUntrustedLine share one form and differ in the verdict, so
// the choice of function carries the meaning and reason just explains it.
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

// An extraCount of 0 leaves out the parentheses and originsPath with them; 2 adds " (+2 lue(s)
// dans P)" for a path P.
std::string originsLine(std::string_view origins, std::size_t extraCount,
                        std::string_view originsPath) {
  std::string line = join({"origines autorisées : ", origins});
  if (extraCount > 0) {
    line += join({" (+", std::to_string(extraCount), " lue(s) dans ", originsPath, ")"});
  }
  return line;
}

// The same sentence as originNeverSentLine without its log prefix; a change of wording belongs in
// both.
std::string unsentOriginLine(std::string_view origin, std::string_view fault) {
  return join({"aucun navigateur n'envoie l'origine « ", origin, " » (", fault, ")"});
}

// Reports a result the card service call returned, whereas pcscTimeoutLine is for a wait that ran
// out after the given seconds.
std::string pcscSilentLine(std::string_view resultName) {
  return join({"le service de cartes à puce ne répond pas (", resultName, ")"});
}

std::string pcscTimeoutLine(long long seconds) {
  return join({"le service de cartes à puce ne répond pas en ", std::to_string(seconds), " s"});
}

std::string readersUnlistedLine(std::string_view resultName) {
  return join({"liste des lecteurs impossible (", resultName, ")"});
}

std::string readersUnreadableLine(std::string_view resultName) {
  return join({"état des lecteurs illisible (", resultName, ")"});
}

std::string readersLine(std::size_t count, std::string_view names) {
  return join({std::to_string(count), " lecteur(s) : ", names});
}

// Makes the text that the card lines take as atr. With no bytes known it gives "ATR inconnu", so
// their parentheses are not left empty; "3B98" gives "ATR 3B98".
std::string atrText(std::string_view hex) {
  if (hex.empty()) return "ATR inconnu";
  return join({"ATR ", hex});
}

std::string noCardLine(std::string_view reader) {
  return join({readerName(reader), " : pas de carte"});
}

// The card lines follow the stages of a check: no connection here, no answer in cardSilentLine, an
// answer from another kind of card in notEidLine, and success in eidLine.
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
  char hex[5];
  // The mask leaves at most four hex digits, which fit in hex with the terminator; a longer number
  // would be cut to its leading digits. 0x6A82 gives "6A82" and 0x82 is padded to "0082".
  std::snprintf(hex, sizeof hex, "%04X", statusWord & 0xFFFF);
  return join({readerName(reader), " : la carte (", atr, ") n'est pas une carte eID belge (SELECT ",
               hex, ")"});
}

std::string eidLine(std::string_view reader, std::string_view atr) {
  return join({readerName(reader), " : carte eID belge (", atr, ")"});
}

// Puts the cause after a shared constant, so the wording stays the same wherever that constant is
// used; trustUncheckedLine is built alike.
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

// Takes the same lastDay as certificateValidLine, so the caller has to compare it with today and
// pick the line.
std::string certificateExpiredLine(std::string_view path, std::string_view lastDay) {
  return join({"certificat ", path, " expiré depuis le ", lastDay});
}

std::string certificateValidLine(std::string_view path, std::string_view lastDay) {
  return join({"certificat ", path, " valable jusqu'au ", lastDay});
}

std::string trustUncheckedLine(std::string_view failure) {
  return join({kTrustUnchecked, " : ", failure});
}

// Written as the shell shows it: "DISPLAY" and ":0" give "DISPLAY=:0".
std::string displayLine(std::string_view variable, std::string_view value) {
  return join({"affichage graphique : ", variable, "=", value});
}

}  // namespace ordivex::doctor
