// The process-wide settings, fixed from the environment at start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "expected.h"

namespace ordivex {

struct Settings {
  std::int64_t listenPort = 8788;
  std::vector<std::string> allowedOrigins;  // never holds an empty entry
  bool allowNoToken = false;
};

// The value of the variable, or the default when it is unset or empty.
std::string envStr(const char* name, std::string_view fallback);

// The variable as a strict decimal integer ([+-]digits, fitting in 64 bits),
// or the default when it is unset, empty or anything else.
std::int64_t envInt(const char* name, std::int64_t fallback);

// Parses a strict decimal integer; fails when the text is not one.
Expected<std::int64_t> parseStrictInt(std::string_view text);

// Cuts at every ",", trims each piece and drops the empty ones.
std::vector<std::string> splitCSV(std::string_view text);

// The four default origins as one comma-separated text.
std::string defaultOriginsText();

// Reads ORDIVEX_PORT, ORDIVEX_ALLOWED_ORIGINS and ORDIVEX_ALLOW_NO_TOKEN.
Settings settingsFromEnvironment();

}  // namespace ordivex
