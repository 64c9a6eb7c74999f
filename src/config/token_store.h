// The pairing token's file: loading it, or making a new token and storing it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "config/config_folder.h"

namespace ordivex {

struct TokenFile {
  std::string token;  // never empty
  std::string path;   // the token file's path, for the log
};

// Reads the file "token" in the folder and keeps its trimmed content when it
// is a token (isTokenText). Otherwise makes a new token (newToken) and stores
// it: the folder is created 0700 when missing, and the token is written
// atomically with mode 0600 (less the umask), so a crash or a full disk never
// leaves a truncated token behind.
//
// The file is read as ConfigFolder reads (at most 4 KiB, mode made 0600). A
// file or folder that cannot be trusted is neither used nor written: a new
// token serves this run only. A symbolic link, a special file, a file too
// large, or a text that is no token is replaced by a new token. A token that
// cannot be stored serves this run only. Each of these adds a warning.
//
// Fails only when the system cannot supply random bytes, with the system's
// reason as the text.
Expected<TokenFile> loadOrCreateTokenIn(const ConfigFolder& folder, Warnings& warnings);

// 32 to 128 characters, each of "0123456789abcdef". The service makes 48.
bool isTokenText(std::string_view text);

// A new token: 48 lower-case hex digits from 24 secure random bytes. Fails
// with the system's reason when the random source fails.
Expected<std::string> newToken();

// Lower-case hex of the bytes, high nibble first.
std::string hexLower(const unsigned char* bytes, std::size_t size);

}  // namespace ordivex
