// The pairing token's file: loading it, or making a new token and storing it.
#pragma once

#include <cstddef>
#include <string>

#include "expected.h"

namespace ordivex {

struct TokenFile {
  std::string token;  // never empty
  std::string path;   // the token file's path, for the log
};

// Reads the file "token" in dir and keeps its trimmed content when it is not
// empty. Otherwise makes a new token (newToken) and stores it: dir is created
// 0700 when missing, and the token is written atomically with mode 0600 (less
// the umask), so a crash or a full disk never leaves a truncated token
// behind. A failure to store is no failure here: the token then serves this
// run only. Fails only when the system cannot supply random bytes, with the
// system's reason as the text.
Expected<TokenFile> loadOrCreateTokenIn(const std::string& dir);

// The same in the configuration directory.
Expected<TokenFile> loadOrCreateToken();

// A new token: 48 lower-case hex digits from 24 secure random bytes. Fails
// with the system's reason when the random source fails.
Expected<std::string> newToken();

// Lower-case hex of the bytes, high nibble first.
std::string hexLower(const unsigned char* bytes, std::size_t size);

}  // namespace ordivex
