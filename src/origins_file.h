// The origins file: extra allowed origins, one per line, in the
// configuration directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ordivex {

// Origins listed in the text of an origins file: one per line, trimmed;
// blank lines and lines starting with "#" skipped.
std::vector<std::string> parseOriginsFile(std::string_view content);

// The origins of the file "origins" in dir; empty when it cannot be read.
std::vector<std::string> originesSupplementaires(const std::string& dir);

}  // namespace ordivex
