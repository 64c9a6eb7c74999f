/*
 * Merges the origins file into the settings and logs what the service starts with. The file's text
 * is split into origins, these are appended to the allowed ones, and only then is the full list
 * logged and its forms checked.
 */
#include "startup_report.h"

#include "build_config.h"
#include "config_dir.h"
#include "file_io.h"
#include "log.h"
#include "origin_form.h"
#include "path_join.h"
#include "trim.h"

namespace ordivex {

std::vector<std::string> parseOriginsFile(std::string_view content) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // With "a\nb" (size 3) start goes 0, 2, 4: the last line needs no line feed, and stepping past
  // the size ends the loop. Empty text gives one blank line, which is skipped.
  while (start <= content.size()) {
    std::size_t nl = content.find('\n', start);
    if (nl == std::string_view::npos) nl = content.size();
    const std::string_view line = trimSpace(content.substr(start, nl - start));
    // Tested after trimming, so an indented "#" also starts a comment; one later in the line
    // belongs to the origin.
    if (!line.empty() && line.front() != '#') out.emplace_back(line);
    start = nl + 1;
  }
  return out;
}

std::vector<std::string> originesSupplementaires() {
  std::string content;
  if (!readWholeFile(joinPath({configDir(), "origins"}), content)) return {};
  return parseOriginsFile(content);
}

void printStartup(Settings& settings, const std::string& tokenPath) {
  logLine("[ordivex] écoute sur http://127.0.0.1:" + std::to_string(settings.listenPort) + " (v" +
          kServiceVersion + ")");

  std::vector<std::string> extra = originesSupplementaires();
  if (!extra.empty()) {
    const std::size_t count = extra.size();
    // Appends without looking for duplicates, so a second call would add the file's origins again.
    for (auto& o : extra) settings.allowedOrigins.push_back(std::move(o));
    logLine("[ordivex] +" + std::to_string(count) + " origine(s) lue(s) dans " + configDir() +
            "/origins");
  }

  std::string list;
  for (const auto& o : settings.allowedOrigins) {
    if (!list.empty()) list += ", ";
    list += o;
  }
  logLine("[ordivex] origines autorisées : " + list);
  warnAboutOriginForms(settings.allowedOrigins);

  if (settings.allowNoToken) {
    logLine(
        "[ordivex] \u26A0\uFE0F  MODE DEV SANS TOKEN (ORDIVEX_ALLOW_NO_TOKEN=1) \u2014 ne pas "
        "utiliser en prod");
  } else {
    // Logs only where the token is stored, not the token.
    logLine("[ordivex] appairage par dialogue natif \u00B7 jeton dans " + tokenPath);
  }
}

}  // namespace ordivex
