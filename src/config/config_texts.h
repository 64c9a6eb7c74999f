// The configuration's texts: the start-up line of https, the allowed origins
// that no browser sends and why, and the log lines about the configuration
// folder and its files (ordivex::warning): repairs, files ignored, the token
// replaced or kept for this run only, the certificate replaced, and the
// origins file's lines skipped. Lines with parts of their own are built here
// (config_texts.cc), from plain strings and numbers only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace ordivex {

// https served, with the certificate's SHA-256 fingerprint and its last day
// (YYYY-MM-DD, UTC).
std::string httpsLine(long long port, std::string_view fingerprint, std::string_view lastDay);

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

// The machine-wide switch is on (`source`: its file or policy value): the
// development origins and the development mode are off.
std::string productionLine(std::string_view source);
// ORDIVEX_ALLOW_NO_TOKEN=1 is set but the machine-wide switch turns it off.
std::string noTokenModeRefusedLine(std::string_view source);

}  // namespace ordivex

namespace ordivex::warning {

// The mode of something the service owns was too open and is now `now`.
std::string modeRepaired(std::string_view path, mode_t was, mode_t now);

// The configuration folder is not the user's alone; nothing in it is used.
std::string folderUntrusted(std::string_view path, std::string_view reason);

// The origins file is not read.
std::string originsIgnored(std::string_view path, std::string_view reason);

// A machine-wide setting (a file of the machine-wide folder, a policy value)
// is not used.
std::string machineSettingIgnored(std::string_view place, std::string_view reason);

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

// A line of the origins file that is no origin; `line` is shown escaped.
std::string originLineSkipped(std::string_view path, int lineNumber, std::string_view line,
                              std::string_view reason);

// More lines were skipped than are shown one by one.
std::string moreOriginLinesSkipped(std::string_view path, std::size_t count);

// The reasons.
inline constexpr std::string_view kKeyMissing = "clé absente ou illisible";
inline constexpr std::string_view kCertificateMissing = "absent ou illisible";
// The certificate ends too soon: its last day (YYYY-MM-DD, UTC).
std::string validUntil(std::string_view lastDay);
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
inline constexpr std::string_view kNotRoots = "n'appartient pas à root";
inline constexpr std::string_view kUnreadable = "illisible";
inline constexpr std::string_view kUnexpectedValueType = "type de valeur inattendu";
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
