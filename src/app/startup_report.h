// The start-up report: the log lines written before serving begins.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace ordivex {

// Writes the start-up report of the loaded configuration to the log: the
// listening line, the https line (or why https is off), the warnings gathered by loadConfig, then
// the designed lines. It only prints: everything it shows was read and decided by loadConfig.
// portLines follow the listening line: which port of the range this user has.
void printStartup(const Config& config, const std::vector<std::string>& portLines = {});

}  // namespace ordivex
