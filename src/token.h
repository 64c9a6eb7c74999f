// The pairing token: its file, its creation and the check of a request.
#pragma once

#include <string>
#include <string_view>

#include "http_types.h"

namespace ordivex {

struct TokenFile {
  std::string token;  // never empty
  std::string path;   // the token file's path, for the log
};

// Reads the file "token" in the configuration directory and keeps its
// trimmed content when it is not empty. Otherwise makes a new token of 48
// lower-case hex digits from 24 secure random bytes and stores it: the
// directory is created 0700 when missing, the token goes to a 0600 temporary
// file in that directory which is then renamed over "token", so a crash or a
// full disk never leaves a truncated token behind. Failures to store are
// silent: the token then serves this run only. Ends the process with a
// fatal line when the system cannot supply random bytes.
TokenFile loadOrCreateToken();

// The same, with the directory given.
TokenFile loadOrCreateTokenIn(const std::string& dir);

// Lower-case hex of the bytes, high nibble first.
std::string hexLower(const unsigned char* bytes, std::size_t size);

// Equal texts of equal length, in a time that depends on the length alone.
bool constantTimeEqual(std::string_view a, std::string_view b);

// The request's first "Authorization" header is "Bearer " and the token.
// Always true in the development mode (allowNoToken).
bool tokenOK(const Request& req, bool allowNoToken, std::string_view pairingToken);

}  // namespace ordivex
