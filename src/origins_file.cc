/*
 * Turns the optional origins file into a list of strings, reading it whole and then splitting it.
 */
#include "origins_file.h"

#include "file_io.h"
#include "path_join.h"
#include "trim.h"

namespace ordivex {

std::vector<std::string> parseOriginsFile(std::string_view content) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // A final newline leaves start equal to the size, giving one blank, skipped line; without one,
  // start passes the size and ends the loop.
  while (start <= content.size()) {
    std::size_t nl = content.find('\n', start);
    if (nl == std::string_view::npos) nl = content.size();
    const std::string_view line = trimSpace(content.substr(start, nl - start));
    if (!line.empty() && line.front() != '#') out.emplace_back(line);
    start = nl + 1;
  }
  return out;
}

std::vector<std::string> originesSupplementaires(const std::string& dir) {
  const Expected<std::string> content = readWholeFile(joinPath({dir, "origins"}));
  if (!content) return {};  // the file is optional
  return parseOriginsFile(*content);
}

}  // namespace ordivex
