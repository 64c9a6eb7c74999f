/*
 * Words the French messages for the log and the start-up report. The functions build and return
 * text; writing it is left to the caller. Most return a whole line starting with "[ordivex]",
 * while validUntil, tooLarge and escapeForLog return fragments to be placed inside such a line,
 * often as its reason.
 */
#include "config/config_texts.h"

#include <cstdio>
#include <string>

#include "base/text_join.h"

namespace ordivex {

std::string httpsLine(long long port, std::string_view fingerprint, std::string_view lastDay) {
  return join({"[ordivex] https sur https://127.0.0.1:", std::to_string(port),
               " (certificat SHA-256 ", fingerprint, ", valable jusqu'au ", lastDay, ")"});
}

std::string originNeverSentLine(std::string_view origin, std::string_view fault) {
  return join(
      {"[ordivex] attention : aucun navigateur n'envoie l'origine « ", origin, " » (", fault, ")"});
}

std::string productionLine(std::string_view source) {
  return join({"[ordivex] installation de production (", source,
               ") : origines de développement (http://localhost:3000, http://127.0.0.1:3000) et "
               "mode sans jeton désactivés"});
}

// loadConfig adds this after productionLine, and just when the mode had been asked for.
std::string noTokenModeRefusedLine(std::string_view source) {
  return join(
      {"[ordivex] ORDIVEX_ALLOW_NO_TOKEN=1 ignoré : installation de production (", source, ")"});
}

}  // namespace ordivex

namespace ordivex::warning {

namespace {

// The mask drops the file type bits that st_mode carries: 0100664 prints as "0664". At most four
// digits remain, so with the closing zero byte they fit the buffer.
std::string octal(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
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

std::string machineSettingIgnored(std::string_view place, std::string_view reason) {
  return join({"[ordivex] réglage de la machine ignoré : ", place, " (", reason, ")"});
}

// Unlike the two token texts below, which announce a replacement, this one says that the new token
// lasts for this run alone.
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

// The skipped line is file content, so it is escaped before being put between quotes: a quote or
// control byte in it cannot end the quotation or break the log line.
std::string originLineSkipped(std::string_view path, int lineNumber, std::string_view line,
                              std::string_view reason) {
  return join({"[ordivex] ligne ignorée dans ", path, ":", std::to_string(lineNumber), " : \"",
               escapeForLog(line), "\" (", reason, ")"});
}

std::string moreOriginLinesSkipped(std::string_view path, std::size_t count) {
  return join({"[ordivex] ", std::to_string(count), " autre(s) ligne(s) ignorée(s) dans ", path});
}

std::string validUntil(std::string_view lastDay) { return join({"valable jusqu'au ", lastDay}); }

// A reason without prefix or path: ConfigFolder::read returns it in a refusal, for a cap of 4096
// as "plus de 4096 octets".
std::string tooLarge(std::size_t cap) { return "plus de " + std::to_string(cap) + " octets"; }

// Makes text printable ASCII on one line. limit counts input bytes, not output characters, and one
// byte can become four characters, so the result may be up to four times limit, plus the dots.
std::string escapeForLog(std::string_view text, std::size_t limit) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    // Unsigned, so that bytes from 0x80 up give table indexes between 0 and 15 below instead of
    // negative ones.
    const auto c = static_cast<unsigned char>(text[i]);
    // The backslash is doubled so that a literal \x41 in the text stays distinct from an escaped
    // byte.
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c <= 0x7E) {
      out += static_cast<char>(c);
    } else {
      // Works byte by byte, so a UTF-8 letter becomes several escapes: "é" is written \xc3\xa9.
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  // Text of exactly limit bytes is complete and gets no dots.
  if (text.size() > limit) out += "...";
  return out;
}

}  // namespace ordivex::warning
