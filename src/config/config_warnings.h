// The log lines about the configuration folder and its files, in one place:
// repairs, files ignored, the token replaced or kept for this run only, and
// the origins file's lines skipped.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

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
