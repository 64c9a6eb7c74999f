// The origins file and the start-up report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "settings.h"

namespace ordivex {

// Origins listed in the text of an origins file: one per line, trimmed;
// blank lines and lines starting with "#" skipped.
std::vector<std::string> parseOriginsFile(std::string_view content);

// The origins of the file "origins" in the configuration directory; empty
// when it cannot be read.
std::vector<std::string> originesSupplementaires();

// Writes the start-up report to the log and appends the origins of the
// origins file to settings.allowedOrigins.
void printStartup(Settings& settings, const std::string& tokenPath);

}  // namespace ordivex
